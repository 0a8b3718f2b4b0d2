/*
 * Builds the JSON text of a glTF model straight into one string, and converts bytes to and from
 * Base64 text. GlbJson walks the model and hands its items to the writers, which add members
 * through one shared JsonText; that keeps track of commas and open brackets, escapes strings and
 * passes reals to AppendJsonNumber. Nothing is sorted afterwards: fixed members are written in the
 * byte order of their names, as nlohmann::json's default map would give them, so a new member
 * belongs at its sorted place. The Base64 pair stands apart and shares only its alphabet.
 */
#include "convert/gltf_json.h"

#include <tiny_gltf.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

namespace conv {

// Takes the shortest round-trip digits from std::to_chars and lays them out anew, plain or with an
// exponent depending on where the decimal point falls. JSON has no infinity or NaN, so these
// become null.
void AppendJsonNumber(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // The sign is taken off first, so the digit code below meets only positive values. signbit
    // rather than a comparison with 0, since it also sees negative zero, which comes out as -0.0.
    if (std::signbit(value)) {
        out += '-';
        value = -value;
    }
    if (value == 0) {
        out += "0.0";
        return;
    }
    // The shortest digits that read back as the value, and the power of ten of the first.
    char scientific[40];
    const char* end =
        std::to_chars(scientific, scientific + sizeof scientific, value, std::chars_format::scientific).ptr;
    // The shortest round-trip form of a double has at most 17 digits, so they fit.
    char digits[24];
    int k = 0;
    const char* p = scientific;
    for (; p < end && *p != 'e'; ++p)
        if (*p != '.') digits[k++] = *p;
    // The exponent: 'e', its sign, its digits up to the end (the text has no terminating NUL).
    int exponent = 0;
    // to_chars writes the exponent with a sign and at least two digits, so p[1] is the sign and
    // the digits start at p + 2.
    const bool negative = p + 1 < end && p[1] == '-';
    for (const char* q = p + 2; q < end; ++q)
        exponent = exponent * 10 + (*q - '0');
    if (negative) exponent = -exponent;
    // n: where the decimal point falls after the first n digits.
    const int n = exponent + 1;
    // Values from 1e-4 up to but not including 1e15 are written plainly, others with an exponent:
    // 0.0001 has n = -3 and stays plain, 0.00001 has n = -4 and becomes 1e-05.
    constexpr int kMaxExponent = 15, kMinExponent = -4;
    // A whole number: zeros fill the places up to the point, and ".0" keeps it recognisable as a
    // real. 1500 gives digits "15", exponent 3, n = 4, so "15", two zeros and ".0": 1500.0.
    if (k <= n && n <= kMaxExponent) {
        out.append(digits, size_t(k));
        out.append(size_t(n - k), '0');
        out += ".0";
    } else if (0 < n && n <= kMaxExponent) {
        // Here k > n, so at least one digit follows the point: 12.5 has digits "125" and n = 2,
        // giving "12", the point and "5".
        out.append(digits, size_t(n));
        out += '.';
        out.append(digits + n, size_t(k - n));
    } else if (kMinExponent < n && n <= 0) {
        // The point falls before the first digit, with -n zeros between: 0.001 has digit "1" and n
        // = -2, giving "0.", "00" and "1".
        out += "0.";
        out.append(size_t(-n), '0');
        out.append(digits, size_t(k));
    } else {
        out += digits[0];
        if (k > 1) {
            out += '.';
            out.append(digits + 1, size_t(k - 1));
        }
        // At least two digits, as in 1e-05 and 1.5e+20.
        const int e = n - 1, magnitude = e < 0 ? -e : e;
        out += 'e';
        out += e < 0 ? '-' : '+';
        // The hundreds digit appears only when needed; a double's exponent has at most three
        // digits.
        if (magnitude >= 100) out += char('0' + magnitude / 100);
        out += char('0' + magnitude / 10 % 10);
        out += char('0' + magnitude % 10);
    }
}

namespace {

// Compact JSON text. Objects and arrays left empty are null, as nlohmann::json leaves a value that nothing
// was added to (tinygltf builds its objects so), unless closed with `keepEmpty`.
class JsonText {
  public:
    // The text so far. m_open holds offsets into it, so nothing before an open bracket may be
    // changed while that bracket is open.
    std::string text;

    void Open() { Begin('{'); }
    void Close(bool keepEmpty = false) { End('}', "{}", keepEmpty); }
    void OpenArray() { Begin('['); }
    void CloseArray() { End(']', "[]", false); }
    // A member's name; its value follows.
    void Key(std::string_view name) {
        // The comma, if one is due, goes before the name. Exactly one value has to be written
        // next, or the text is no longer valid JSON.
        Next();
        Escaped(name);
        text += ':';
        m_first = true; // the value takes no comma
    }
    void Int(long long value) {
        Next();
        // The longest long long, with its sign, takes 20 characters.
        char digits[24];
        text.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
    }
    void Number(double value) { Next(), AppendJsonNumber(text, value); }
    void Bool(bool value) { Next(), text += value ? "true" : "false"; }
    void Null() { Next(), text += "null"; }
    void String(std::string_view value) { Next(), Escaped(value); }

    void Member(const char* name, long long value) { Key(name), Int(value); }
    void NumberMember(const char* name, double value) { Key(name), Number(value); }
    // Property texts end at a NUL, as tinygltf passes them on.
    void StringMember(const char* name, const std::string& value) {
        Key(name), String(std::string_view(value.c_str()));
    }
    template <class T> void IntArray(const char* name, const std::vector<T>& values) {
        // An empty list leaves out the name too. Without this return, CloseArray would turn it
        // into a member with the value null.
        if (values.empty()) return;
        Key(name), OpenArray();
        for (const T& v : values)
            Int(static_cast<long long>(v));
        CloseArray();
    }
    void NumberArray(const char* name, const std::vector<double>& values) {
        if (values.empty()) return;
        Key(name), OpenArray();
        for (double v : values)
            Number(v);
        CloseArray();
    }

  private:
    // Called before each value or name. m_first says that nothing precedes it at this level, so no
    // comma is due; once something is written, the next one gets its comma.
    void Next() {
        if (!m_first) text += ',';
        m_first = false;
    }
    void Begin(char open) {
        Next();
        // Remembers where the bracket stands, so that End can tell whether anything followed it
        // and can take it back.
        m_open.push_back(text.size());
        text += open;
        m_first = true;
    }
    void End(char close, const char* empty, bool keepEmpty) {
        const size_t at = m_open.back();
        m_open.pop_back();
        // Nothing came after the bracket, so it is cut off and replaced: an empty object after
        // "extras": leaves "extras":null, or {} with keepEmpty.
        if (text.size() == at + 1) {
            text.erase(at);
            text += keepEmpty ? empty : "null";
        } else {
            text += close;
        }
        // The closed object or array is itself a value in the one around it, so whatever follows
        // there needs a comma, even if the inner one was empty.
        m_first = false;
    }
    // As nlohmann::json escapes text: quotes, backslashes and control characters; other bytes as they are.
    void Escaped(std::string_view value) {
        text += '"';
        size_t plain = 0; // start of the bytes not yet appended that need no escape
        for (size_t i = 0; i < value.size(); ++i) {
            // Unsigned, so that the bytes of UTF-8 text from 0x80 up compare above 0x20 and pass
            // unescaped; as a signed char they would be negative and look like control characters.
            const unsigned char c = static_cast<unsigned char>(value[i]);
            if (c >= 0x20 && c != '"' && c != '\\') continue;
            // Flushes the unescaped run before this byte in one go, then starts the next run after
            // it. For a"b, "a" is appended at i = 1, then the escaped quote, and "b" by the append
            // after the loop.
            text.append(value.data() + plain, i - plain);
            plain = i + 1;
            switch (c) {
            case '"':
                text += "\\\"";
                break;
            case '\\':
                text += "\\\\";
                break;
            case '\b':
                text += "\\b";
                break;
            case '\f':
                text += "\\f";
                break;
            case '\n':
                text += "\\n";
                break;
            case '\r':
                text += "\\r";
                break;
            case '\t':
                text += "\\t";
                break;
            default: {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", c);
                text += escape;
            }
            }
        }
        text.append(value.data() + plain, value.size() - plain);
        text += '"';
    }

    // True at the start of the text, after an opening bracket and after a name.
    bool m_first = true;
    // Offsets in text of the brackets still open, innermost last. Each Begin needs its End: End
    // reads back() without asking whether the stack is empty.
    std::vector<size_t> m_open;
};

// A value that tinygltf writes nothing for: null, binary data.
bool Writes(const tinygltf::Value& value) {
    return value.Type() != tinygltf::NULL_TYPE && value.Type() != tinygltf::BINARY_TYPE;
}

// As tinygltf turns a value into JSON: members and elements that write nothing are left out; an empty array
// or object is null.
void WriteValue(JsonText& json, const tinygltf::Value& value) {
    switch (value.Type()) {
    case tinygltf::REAL_TYPE:
        json.Number(value.Get<double>());
        break;
    case tinygltf::INT_TYPE:
        json.Int(value.Get<int>());
        break;
    case tinygltf::BOOL_TYPE:
        json.Bool(value.Get<bool>());
        break;
    case tinygltf::STRING_TYPE:
        json.String(value.Get<std::string>());
        break;
    case tinygltf::ARRAY_TYPE: { // null when nothing in it writes (CloseArray)
        json.OpenArray();
        // Elements left out take no place, so later ones move up: 1, null, 2 is written as [1,2].
        for (size_t i = 0; i < value.ArrayLen(); ++i)
            if (Writes(value.Get(int(i)))) WriteValue(json, value.Get(int(i)));
        json.CloseArray();
        break;
    }
    case tinygltf::OBJECT_TYPE: {
        const tinygltf::Value::Object& members = value.Get<tinygltf::Value::Object>();
        json.Open(); // null when nothing in it writes (Close)
        // The test comes before Key, because a name once written must have a value.
        for (const auto& m : members)
            if (Writes(m.second)) json.Key(m.first), WriteValue(json, m.second);
        json.Close();
        break;
    }
    // Extras and the two container cases ask Writes first, so null and binary values do not get
    // here through them.
    default:
        json.Null();
        break;
    }
}

// Adds the member only if there is a value to write. An object without members passes the test and
// is written as null.
void Extras(JsonText& json, const tinygltf::Value& extras) {
    if (!Writes(extras)) return;
    json.Key("extras");
    WriteValue(json, extras);
}

// An absolute tolerance, used to recognise glTF's default values. NaN is near nothing, so such a
// value counts as set.
bool Near(double a, double b) {
    return std::fabs(b - a) < 1e-12;
}

// A list of another length does not count as the default. An empty one then goes on to
// NumberArray, which writes nothing for it.
bool NearAll(const std::vector<double>& values, std::initializer_list<double> defaults) {
    if (values.size() != defaults.size()) return false;
    size_t i = 0;
    for (double d : defaults)
        if (!Near(values[i++], d)) return false;
    return true;
}

const char* AccessorType(int type) {
    switch (type) {
    case TINYGLTF_TYPE_SCALAR:
        return "SCALAR";
    case TINYGLTF_TYPE_VEC2:
        return "VEC2";
    case TINYGLTF_TYPE_VEC3:
        return "VEC3";
    case TINYGLTF_TYPE_VEC4:
        return "VEC4";
    case TINYGLTF_TYPE_MAT2:
        return "MAT2";
    case TINYGLTF_TYPE_MAT3:
        return "MAT3";
    case TINYGLTF_TYPE_MAT4:
        return "MAT4";
    // An empty string rather than a null pointer, since the caller makes a std::string from the
    // result.
    default:
        return "";
    }
}

void WriteAccessor(JsonText& json, const tinygltf::Accessor& a) {
    json.Open();
    // A negative index means that the accessor has no buffer view.
    if (a.bufferView >= 0) json.Member("bufferView", a.bufferView);
    if (a.byteOffset != 0) json.Member("byteOffset", int(a.byteOffset));
    json.Member("componentType", a.componentType);
    json.Member("count", static_cast<long long>(a.count));
    Extras(json, a.extras);
    const bool real =
        a.componentType == TINYGLTF_COMPONENT_TYPE_FLOAT || a.componentType == TINYGLTF_COMPONENT_TYPE_DOUBLE;
    // Both bounds take the same path, "max" first to keep the names in order. A bound of 1 is
    // written as 1.0 for a float accessor and as 1 for an unsigned short one. An accessor without
    // bounds gets neither member.
    for (const auto& [name, values] :
         {std::pair<const char*, const std::vector<double>*>{"max", &a.maxValues}, {"min", &a.minValues}}) {
        if (real) {
            json.NumberArray(name, *values);
        } else { // as integers (tinygltf's cast)
            std::vector<int> whole;
            for (double v : *values)
                whole.push_back(static_cast<int>(v));
            json.IntArray(name, whole);
        }
    }
    if (!a.name.empty()) json.StringMember("name", a.name);
    if (a.normalized) json.Key("normalized"), json.Bool(true);
    json.StringMember("type", AccessorType(a.type));
    json.Close();
}

void WriteBufferView(JsonText& json, const tinygltf::BufferView& v) {
    json.Open();
    json.Member("buffer", v.buffer);
    json.Member("byteLength", static_cast<long long>(v.byteLength));
    if (v.byteOffset > 0) json.Member("byteOffset", static_cast<long long>(v.byteOffset));
    // glTF allows no stride below 4; leaving it out means tightly packed elements.
    if (v.byteStride >= 4) json.Member("byteStride", static_cast<long long>(v.byteStride));
    Extras(json, v.extras);
    if (!v.name.empty()) json.StringMember("name", v.name);
    if (v.target == TINYGLTF_TARGET_ARRAY_BUFFER || v.target == TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER)
        json.Member("target", v.target);
    json.Close();
}

void WriteTextureInfo(JsonText& json, const char* name, const tinygltf::TextureInfo& t) {
    // An index of -1 stands for no texture, and then the whole member is left out, its extras
    // included.
    if (t.index <= -1) return;
    json.Key(name), json.Open();
    Extras(json, t.extras);
    json.Member("index", t.index);
    if (t.texCoord != 0) json.Member("texCoord", t.texCoord);
    json.Close();
}

// Members at their glTF defaults are left out, since a reader fills in the same values.
void WriteMaterial(JsonText& json, const tinygltf::Material& m) {
    json.Open();
    if (!Near(m.alphaCutoff, 0.5)) json.NumberMember("alphaCutoff", m.alphaCutoff);
    if (m.alphaMode != "OPAQUE") json.StringMember("alphaMode", m.alphaMode);
    if (m.doubleSided) json.Key("doubleSided"), json.Bool(true);
    if (!NearAll(m.emissiveFactor, {0, 0, 0})) json.NumberArray("emissiveFactor", m.emissiveFactor);
    WriteTextureInfo(json, "emissiveTexture", m.emissiveTexture);
    Extras(json, m.extras);
    if (!m.name.empty()) json.StringMember("name", m.name);
    const tinygltf::PbrMetallicRoughness& pbr = m.pbrMetallicRoughness;
    const bool baseColor = !NearAll(pbr.baseColorFactor, {1, 1, 1, 1});
    const bool metallic = !Near(pbr.metallicFactor, 1), roughness = !Near(pbr.roughnessFactor, 1);
    // Asks beforehand for everything the block below can write, so that a material at its defaults
    // has no pbrMetallicRoughness member instead of a null one. A member added to the block needs
    // its test here as well.
    if (baseColor || metallic || roughness || pbr.baseColorTexture.index > -1 ||
        pbr.metallicRoughnessTexture.index > -1 || Writes(pbr.extras)) {
        json.Key("pbrMetallicRoughness"), json.Open();
        if (baseColor) json.NumberArray("baseColorFactor", pbr.baseColorFactor);
        WriteTextureInfo(json, "baseColorTexture", pbr.baseColorTexture);
        Extras(json, pbr.extras);
        if (metallic) json.NumberMember("metallicFactor", pbr.metallicFactor);
        WriteTextureInfo(json, "metallicRoughnessTexture", pbr.metallicRoughnessTexture);
        if (roughness) json.NumberMember("roughnessFactor", pbr.roughnessFactor);
        json.Close();
    }
    json.Close(true); // tinygltf writes a material without members as {}
}

void WriteMesh(JsonText& json, const tinygltf::Mesh& mesh) {
    json.Open();
    Extras(json, mesh.extras);
    if (!mesh.name.empty()) json.StringMember("name", mesh.name);
    json.Key("primitives"), json.OpenArray();
    for (const tinygltf::Primitive& p : mesh.primitives) {
        json.Open();
        json.Key("attributes"), json.Open();
        // tinygltf keeps the attributes in a std::map, so they come out sorted by name without
        // further work.
        for (const auto& [name, accessor] : p.attributes) {
            json.Key(name.c_str()), json.Int(accessor);
        }
        json.Close();
        Extras(json, p.extras);
        if (p.indices > -1) json.Member("indices", p.indices);
        if (p.material > -1) json.Member("material", p.material);
        json.Member("mode", p.mode);
        json.Close();
    }
    json.CloseArray();
    json.NumberArray("weights", mesh.weights);
    json.Close();
}

// Indices of -1 and empty vectors are left out. So a node gets a matrix or separate translation,
// rotation and scale according to which vectors are filled; nothing is converted between the two
// forms.
void WriteNode(JsonText& json, const tinygltf::Node& n) {
    json.Open();
    if (n.camera != -1) json.Member("camera", n.camera);
    json.IntArray("children", n.children);
    Extras(json, n.extras);
    json.NumberArray("matrix", n.matrix);
    if (n.mesh != -1) json.Member("mesh", n.mesh);
    if (!n.name.empty()) json.StringMember("name", n.name);
    json.NumberArray("rotation", n.rotation);
    json.NumberArray("scale", n.scale);
    if (n.skin != -1) json.Member("skin", n.skin);
    json.NumberArray("translation", n.translation);
    json.NumberArray("weights", n.weights);
    json.Close();
}

// A channel names its sampler by its place in this animation's own list, so all samplers are
// written, in their order.
void WriteAnimation(JsonText& json, const tinygltf::Animation& a) {
    json.Open();
    json.Key("channels"), json.OpenArray();
    for (const tinygltf::AnimationChannel& c : a.channels) {
        json.Open();
        Extras(json, c.extras);
        json.Member("sampler", c.sampler);
        json.Key("target"), json.Open();
        json.Member("node", c.target_node);
        json.StringMember("path", c.target_path);
        json.Close();
        json.Close();
    }
    json.CloseArray();
    Extras(json, a.extras);
    if (!a.name.empty()) json.StringMember("name", a.name);
    json.Key("samplers"), json.OpenArray();
    for (const tinygltf::AnimationSampler& s : a.samplers) {
        json.Open();
        Extras(json, s.extras);
        json.Member("input", s.input);
        json.StringMember("interpolation", s.interpolation);
        json.Member("output", s.output);
        json.Close();
    }
    json.CloseArray();
    json.Close();
}

// Writes a top-level list, or nothing at all when it is empty. `write` must add exactly one value
// per item: glTF objects refer to each other by position, so a skipped item would shift every
// later index.
template <class T, class Write>
void ArrayMember(JsonText& json, const char* name, const std::vector<T>& items, Write write) {
    if (items.empty()) return;
    json.Key(name), json.OpenArray();
    for (const T& item : items)
        write(json, item);
    json.CloseArray();
}

} // namespace

std::string GlbJson(const tinygltf::Model& model) {
    JsonText json;
    // A rough estimate to spare reallocations, not a limit: 10 accessors, 10 buffer views and 5
    // nodes reserve 4096 + 160 * 25 = 8096 bytes.
    json.text.reserve(4096 + 160 * (model.accessors.size() + model.bufferViews.size() + model.nodes.size()));
    json.Open();
    ArrayMember(json, "accessors", model.accessors, WriteAccessor);
    if (!model.animations.empty()) {
        json.Key("animations"), json.OpenArray();
        // Animations without channels are skipped. This shifts the later ones, which core glTF
        // allows for, as nothing there refers to an animation by index.
        for (const tinygltf::Animation& a : model.animations)
            if (!a.channels.empty()) WriteAnimation(json, a);
        json.CloseArray();
    }
    json.Key("asset"), json.Open();
    if (!model.asset.copyright.empty()) json.StringMember("copyright", model.asset.copyright);
    // Keys() is empty for anything but an object with members, so other kinds of extras are not
    // written here, unlike elsewhere.
    if (!model.asset.extras.Keys().empty()) Extras(json, model.asset.extras);
    if (!model.asset.generator.empty()) json.StringMember("generator", model.asset.generator);
    // glTF requires the version, so there is always one, and asset is never empty.
    json.StringMember("version", model.asset.version.empty() ? std::string("2.0") : model.asset.version);
    json.Close();
    ArrayMember(json, "bufferViews", model.bufferViews, WriteBufferView);
    if (!model.buffers.empty()) {
        json.Key("buffers"), json.OpenArray();
        for (const tinygltf::Buffer& b : model.buffers) {
            json.Open();
            // The length is that of the data held in memory. No uri is written: in a GLB, the
            // first buffer without one is the binary chunk.
            json.Member("byteLength", static_cast<long long>(b.data.size()));
            Extras(json, b.extras);
            if (!b.name.empty()) json.StringMember("name", b.name);
            json.Close();
        }
        json.CloseArray();
    }
    if (!model.images.empty()) {
        json.Key("images"), json.OpenArray();
        for (const tinygltf::Image& image : model.images) {
            json.Open();
            // An image lies either in a buffer view or behind a uri, never both. In a buffer view
            // it needs its mimeType, as there is no file name to tell its kind.
            if (image.uri.empty()) json.Member("bufferView", image.bufferView);
            Extras(json, image.extras);
            if (image.uri.empty()) json.StringMember("mimeType", image.mimeType);
            if (!image.name.empty()) json.StringMember("name", image.name);
            if (!image.uri.empty()) json.StringMember("uri", image.uri);
            json.Close();
        }
        json.CloseArray();
    }
    ArrayMember(json, "materials", model.materials, WriteMaterial);
    ArrayMember(json, "meshes", model.meshes, WriteMesh);
    ArrayMember(json, "nodes", model.nodes, WriteNode);
    ArrayMember(json, "samplers", model.samplers, [](JsonText& j, const tinygltf::Sampler& s) {
        j.Open();
        Extras(j, s.extras);
        if (s.magFilter != -1) j.Member("magFilter", s.magFilter);
        if (s.minFilter != -1) j.Member("minFilter", s.minFilter);
        j.Member("wrapS", s.wrapS);
        j.Member("wrapT", s.wrapT);
        j.Close();
    });
    if (model.defaultScene > -1) json.Member("scene", model.defaultScene);
    ArrayMember(json, "scenes", model.scenes, [](JsonText& j, const tinygltf::Scene& s) {
        j.Open();
        Extras(j, s.extras);
        if (!s.name.empty()) j.StringMember("name", s.name);
        j.IntArray("nodes", s.nodes);
        j.Close();
    });
    ArrayMember(json, "textures", model.textures, [](JsonText& j, const tinygltf::Texture& t) {
        j.Open();
        Extras(j, t.extras);
        if (!t.name.empty()) j.StringMember("name", t.name);
        if (t.sampler > -1) j.Member("sampler", t.sampler);
        if (t.source > -1) j.Member("source", t.source);
        j.Close();
    });
    json.Close();
    // A member of a local object is not moved implicitly on return; without std::move the whole
    // text would be copied.
    return std::move(json.text);
}


namespace {
// The character for each six-bit value, at that index. Base64 reads it by index, FromBase64
// searches it for the index.
const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

// Each three bytes become four characters, and a shorter last group is filled up with '='.
std::string Base64(const std::vector<uint8_t>& bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        uint32_t v = uint32_t(bytes[i]) << 16;
        if (n > 1) v |= uint32_t(bytes[i + 1]) << 8;
        if (n > 2) v |= bytes[i + 2];
        // n bytes fill n + 1 characters. The single byte 0x4D gives v = 0x4D0000, whose first two
        // six-bit parts are 19 and 16, so "TQ" and then "==".
        for (size_t k = 0; k < 4; ++k)
            text += k <= n ? kBase64[(v >> (18 - 6 * k)) & 63] : '=';
    }
    return text;
}

// Strict: the length must be a multiple of four, and line breaks, spaces and other characters
// outside the alphabet are refused. On failure `bytes` is left empty; an empty text succeeds with
// no bytes.
bool FromBase64(const std::string& text, std::vector<uint8_t>& bytes) {
    bytes.clear();
    if (text.size() % 4 != 0) return false;
    bytes.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        uint32_t v = 0;
        size_t pad = 0;
        for (size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            // strchr also finds the terminating NUL of the alphabet, so a NUL in the text has to
            // be ruled out first or it would count as the value 64.
            const char* at = c == '\0' ? nullptr : std::strchr(kBase64, c);
            // Padding is accepted only in the last two places of the last group. It still shifts
            // v, so that the bytes stay where the pushes below expect them.
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                ++pad;
                v <<= 6;
                continue;
            }
            // Also refuses a character that follows padding, as in "TQ=A".
            if (!at || pad > 0) {
                bytes.clear();
                return false;
            }
            v = v << 6 | uint32_t(at - kBase64);
        }
        // Each '=' stands for one byte less: "TQ==" gives v = 0x4D0000 and pad = 2, so only 0x4D
        // is added.
        bytes.push_back(uint8_t(v >> 16));
        if (pad < 2) bytes.push_back(uint8_t(v >> 8));
        if (pad < 1) bytes.push_back(uint8_t(v));
    }
    return true;
}

} // namespace conv
