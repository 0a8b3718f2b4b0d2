/*
 * Turns a scene into the bytes of the game's model, material library and collision surface files,
 * gathered in one result with counts and warnings. The model is written first, and its result
 * decides whether the later steps treat the output as compound. Materials come next and pull in
 * the textures they name, then each hull is moved into the frame of the part that owns it. Surface
 * records carried by the scene are reused where they still match those hulls, and other parts'
 * surfaces are encoded from the hulls. A failing step returns at once with its error text, so
 * success is reported only at the very end.
 */
#include "convert/game_writer.h"

#include "convert/model_writer.h"
#include "convert/texture_decode.h"
#include "convert/texture_keep.h"
#include "fw/utf8_text.h"
#include "materials/material_writer.h"
#include "model/records.h"
#include "model/surface_writer.h"
#include "utf/node_path.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <set>

namespace conv {

namespace {

constexpr size_t kNameField = 64; // the part names' field, NUL included

// Node 0 counts as a part whatever its flags say, so the part list of a scene with nodes is never
// empty and starts with node 0.
bool IsPartNode(const Scene& scene, size_t node) {
    const SceneNode& n = scene.nodes[node];
    return node == 0 || (n.isPart && !n.isHardpoint && !n.isHull);
}

std::vector<float> Four(const float c[4]) { return std::vector<float>(c, c + 4); }

struct TextureOut {
    LibraryTexture texture;
    bool kept = false;
};

// Decodes the PNG first in every case, because the pixels are needed both to judge the stored
// original and to encode anew. On failure it returns false with the texture's name in the error.
bool TextureForLibrary(const SceneTexture& t, const std::string& name, TextureOut& out, std::string& error) {
    out.texture.name = name;
    if (!t.image || t.image->png.empty()) {
        error = "texture " + name + " has no image";
        return false;
    }
    const std::vector<uint8_t>& png = t.image->png;
    RgbaImage pixels;
    if (!DecodePng(png.data(), png.size(), pixels, error)) {
        error = "texture " + name + ": " + error;
        return false;
    }
    KeptTexture kept;
    std::string why;
    // The original texture bytes stored in the PNG are reused only while their fingerprint equals
    // that of the decoded pixels. An image edited since then fails this test and is encoded from
    // its pixels instead. A failed read is no error, so its reason is dropped.
    if (ReadKeptTexture(png.data(), png.size(), kept, why) && kept.fingerprint == FingerprintPixels(pixels)) {
        out.texture.images.push_back(
            utfw::Leaf(kept.format == KeptFormat::Dds ? "MIPS" : "MIP0", std::move(kept.bytes)));
        out.kept = true;
        return true;
    }
    // The side limit concerns encoding alone: a kept texture has already returned above, whatever
    // its size.
    if (pixels.width > kMaxEncodedSide || pixels.height > kMaxEncodedSide) {
        error = "texture " + name + " is " + std::to_string(pixels.width) + "x" + std::to_string(pixels.height) +
                " pixels, more than the " + std::to_string(kMaxEncodedSide) + " a side the game's DDS files hold";
        return false;
    }
    out.texture.pixels.width = pixels.width;
    out.texture.pixels.height = pixels.height;
    out.texture.pixels.rgba.assign(pixels.pixels.begin(), pixels.pixels.end());
    return true;
}

using Point = std::array<float, 3>;

// The hull's points (one per position) in its part's frame and its triangles into them.
struct HullIn {
    std::vector<Point> points;
    std::vector<std::array<uint32_t, 3>> triangles;
};

// The transform from the node's frame into the frame of `top` (an ancestor), in double precision.
void ToAncestor(const Scene& scene, int node, int top, double m[16]) {
    // Starts from the identity: in a flat 4x4 array the diagonal is at 0, 5, 10 and 15, the
    // multiples of 5.
    for (int k = 0; k < 16; ++k)
        m[k] = k % 5 == 0 ? 1 : 0;
    // Climbs the parent links, and the step count ends the walk if those links form a loop. A node
    // equal to top leaves the identity.
    for (size_t steps = 0; node >= 0 && node != top && steps <= scene.nodes.size(); ++steps) {
        const float* a = scene.nodes[size_t(node)].matrix;
        double r[16];
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                // Each parent's matrix is multiplied on the left of what has been gathered, with
                // the translation in elements 3, 7 and 11. A node shifted by 2 in x under a parent
                // shifted by 5 gives m[3] = 1*2 + 5*1 = 7.
                double s = 0;
                for (int k = 0; k < 4; ++k)
                    s += double(a[i * 4 + k]) * m[k * 4 + j];
                r[i * 4 + j] = s;
            }
        std::memcpy(m, r, sizeof r);
        node = scene.nodes[size_t(node)].parent;
    }
}

} // namespace

// Tells whether the triangles can serve as the hull just as they are: a closed surface, wound
// outward, using every point, with no point outside any face. The cheap index and edge tests come
// first, and the test of every face against every point comes last.
bool IsClosedConvexHull(const std::vector<Point>& points, const std::vector<std::array<uint32_t, 3>>& triangles) {
    if (triangles.empty() || points.size() < 3) return false;
    // Directed edges: triangle 0,1,2 enters (0,1), (1,2) and (2,0).
    std::set<std::pair<uint32_t, uint32_t>> edges;
    std::vector<bool> used(points.size(), false);
    for (const auto& t : triangles) {
        for (int c = 0; c < 3; ++c) {
            if (t[size_t(c)] >= points.size()) return false;
            used[t[size_t(c)]] = true;
            // The same directed edge twice means two faces wound against each other, a doubled
            // face or more than two faces at an edge. A triangle that repeats a corner gives an
            // edge such as (1,1), which is its own opposite; its zero area is caught further down.
            if (!edges.emplace(t[size_t(c)], t[size_t(c + 1) % 3]).second) return false;
        }
    }
    // Every edge must be walked the other way by a neighbour. Together with the uniqueness above,
    // this means exactly two faces meet at each edge, in opposite directions.
    for (const auto& e : edges)
        if (!edges.count({e.second, e.first})) return false;
    // A point that no triangle uses would be lost if the triangles were taken as the whole hull,
    // so it rejects them.
    if (std::find(used.begin(), used.end(), false) != used.end()) return false;
    double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    for (const Point& p : points)
        for (int k = 0; k < 3; ++k) {
            // Rejects infinities and NaN before they reach the size, since comparisons with NaN
            // are false and would let a bad point through the plane test.
            if (!std::isfinite(p[size_t(k)])) return false;
            lo[k] = std::min(lo[k], double(p[size_t(k)]));
            hi[k] = std::max(hi[k], double(p[size_t(k)]));
        }
    const double size = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
    // The game's own hulls stand out of their planes by up to about 1e-5 of their size.
    const double tolerance = 1e-3 * size;
    // Work grows with triangles times points: hulls past the game's limits are built anew instead.
    if (triangles.size() > 4095 || points.size() > 65535) return false;
    // The normal is (b-a) x (c-a), which points outward when corners run counterclockwise seen
    // from outside. With unit length, the dot product is a distance in model units: a hull 10
    // units across lets a point stand out by 0.01. A solid hull wound inside out fails, as its
    // points lie in front of its faces.
    for (const auto& t : triangles) {
        const Point &a = points[t[0]], &b = points[t[1]], &c = points[t[2]];
        const double u[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
        const double w[3] = {double(c[0]) - a[0], double(c[1]) - a[1], double(c[2]) - a[2]};
        double n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
        const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        // Written as a negation so that a NaN length is rejected along with a zero one; either
        // would spoil the division below.
        if (!(length > 0)) return false;
        for (double& x : n)
            x /= length;
        for (const Point& p : points)
            if (n[0] * (p[0] - a[0]) + n[1] * (p[1] - a[1]) + n[2] * (p[2] - a[2]) > tolerance) return false;
    }
    return true;
}

namespace {

// True when no name has a byte of 0x80 or above, in which case the scene can be written without a
// converted copy. Texture file names are tested as well, because one of them can become the
// texture's name in the library.
bool AsciiNames(const Scene& scene) {
    auto ascii = [](const std::string& text) {
        return std::all_of(text.begin(), text.end(), [](char c) { return uint8_t(c) < 0x80; });
    };
    bool all = true;
    ForEachGameName(scene, [&](const std::string& name) { all = all && ascii(name); });
    for (const SceneTexture& t : scene.textures)
        all = all && ascii(t.fileName);
    return all;
}

// Does the whole build for a scene whose names are already in the bytes the files hold. The result
// is filled step by step, so a late error can come with model bytes already set.
GameFilesResult BuildFiles(const Scene& scene, bool compound, const std::string& name) {
    GameFilesResult r;
    if (scene.nodes.empty()) {
        r.error = "the scene has no nodes";
        return r;
    }
    std::vector<int> parts; // part nodes in the model writer's order
    for (size_t i = 0; i < scene.nodes.size(); ++i)
        if (IsPartNode(scene, i)) parts.push_back(int(i));
    // Checked before anything is written; the message names the second part so that the user can
    // find it in the scene.
    if (!compound && parts.size() > 1) {
        r.error = "a .3db file holds one part, the scene has " + std::to_string(parts.size()) + " (" +
                  scene.nodes[size_t(parts[1])].name + " is the second): write a .cmp";
        return r;
    }
    ModelWriteOptions options;
    options.name = name;
    options.compound = compound;
    ModelWriteResult model = WriteModelFile(scene, options);
    r.warnings = model.warnings;
    if (!model.ok) {
        r.error = model.error;
        return r;
    }
    // From here on r.compound, as the model writer reports it, is used instead of the argument, so
    // that surface hashes agree with the model actually written.
    r.compound = model.compound;
    r.animations = model.animations;
    r.model = std::move(model.bytes);

    // Materials and the textures they name.
    MaterialLibraryContent library;
    // Texture index to its final library name. It serves both as a memo, so that a texture shared
    // by several materials gets one name, and as the list of textures to write.
    std::map<int, std::string> textureNames;
    std::set<std::string> namesTaken;
    auto textureName = [&](int index) -> std::string {
        if (index < 0 || size_t(index) >= scene.textures.size()) return std::string();
        const auto known = textureNames.find(index);
        if (known != textureNames.end()) return known->second;
        const SceneTexture& t = scene.textures[size_t(index)];
        // The library name wins, then the texture's own name, then its file name.
        std::string given = !t.libraryName.empty() ? t.libraryName : t.name.empty() ? t.fileName : t.name;
        std::string n = given.substr(0, kMaxNameLength);
        for (char& c : n)
            if (c == '\0') c = '_';
        if (n.empty()) n = "texture.dds";
        std::string lower = n;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return char(std::tolower(uint8_t(c))); });
        // Names are compared in lower case, so "Hull.dds" and "hull.dds" clash. The number goes
        // before the extension: a second "hull.dds" becomes "hull_2.dds". If that is taken too,
        // the next try builds on it and gives "hull_2_3.dds".
        for (int k = 2; namesTaken.count(lower); ++k) {
            const size_t dot = n.rfind('.');
            const std::string more = "_" + std::to_string(k);
            std::string base = dot == std::string::npos ? n : n.substr(0, dot);
            const std::string ext = dot == std::string::npos ? std::string() : n.substr(dot);
            n = base + more + ext;
            lower = n;
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](char c) { return char(std::tolower(uint8_t(c))); });
        }
        namesTaken.insert(lower);
        // Any change to the name is reported, since the texture will then be found in the library
        // under a different name than in the scene.
        if (n != given)
            r.warnings.push_back("texture " + given + " is written as " + n +
                                 (given.size() > kMaxNameLength ? ": names hold " + std::to_string(kMaxNameLength) +
                                                                      " characters"
                                                                : ": another texture has that name"));
        textureNames[index] = n;
        return n;
    };
    std::set<uint32_t> ids;
    for (const SceneMaterial& m : scene.materials) {
        // Placeholders are passed over before their id is recorded, so a real material of the same
        // id later in the list is still written.
        if (m.placeholder) {
            r.warnings.push_back("material " + m.name + " left out of the .mat file: it was found in no library");
            continue;
        }
        if (!ids.insert(NameHash(m.name.c_str())).second) continue; // the first of an id, as the game takes it
        LibraryMaterial out;
        out.name = m.name;
        if (!m.type.empty()) out.type = m.type;
        out.dc = Four(m.diffuse);
        out.ac = Four(m.ambient);
        out.ec = Four(m.emissive);
        out.oc = m.opacity;
        // The Sc entry, four floats, is written only if some component is not zero; an all-zero
        // specular leaves the material without it.
        if (m.specular[0] != 0 || m.specular[1] != 0 || m.specular[2] != 0 || m.specular[3] != 0) {
            utfw::Bytes sc;
            for (float f : m.specular)
                sc.F32(f);
            out.entries.push_back(utfw::Leaf("Sc", sc.bytes));
        }
        // These calls also register the textures for the loop below, so a texture that no written
        // material names stays out of the library. An index outside the scene's list gives an
        // empty name.
        out.diffuse.name = textureName(m.diffuseTexture);
        out.emissive.name = textureName(m.emissiveTexture);
        library.materials.push_back(std::move(out));
    }
    // Must run after all materials, when the names are final. The map yields textures in the order
    // of their scene index, and one texture that cannot be prepared fails the whole build.
    for (const auto& named : textureNames) {
        TextureOut t;
        if (!TextureForLibrary(scene.textures[size_t(named.first)], named.second, t, r.error)) return r;
        (t.kept ? r.texturesKept : r.texturesEncoded)++;
        library.textures.push_back(std::move(t.texture));
    }
    r.materialCount = int(library.materials.size());
    if (!library.materials.empty()) library.libraryLeaves.push_back(MaterialCountLeaf(library.materials.size()));
    // With neither materials nor textures, r.materials stays empty and that is no error. Once the
    // writer is called, empty bytes mean failure.
    if (!library.materials.empty() || !library.textures.empty()) {
        std::string error;
        r.materials = WriteMaterialLibrary(library, error);
        if (r.materials.empty()) {
            r.error = "the material library cannot be written: " + error;
            return r;
        }
    }

    // Collision hulls, each in its part's surface.
    std::map<int, size_t> partIndex;
    // Maps a scene node's index to its place in parts; surfaces uses that same place.
    for (size_t p = 0; p < parts.size(); ++p)
        partIndex[parts[p]] = p;
    std::vector<SurfacePartSource> surfaces(parts.size());
    for (size_t p = 0; p < parts.size(); ++p) {
        const SceneNode& node = scene.nodes[size_t(parts[p])];
        SurfacePartSource& s = surfaces[p];
        // The first part is hashed as "Root" whatever its node is called. Other names are cut to
        // 63 characters before hashing, which leaves room for the NUL in the 64-byte field.
        const std::string objectName = p == 0 ? std::string("Root") : node.name.substr(0, kNameField - 1);
        s.hash = r.compound ? NameHash(objectName.c_str()) : 0;
        // Holds for a single-part model, for the root, and for parts whose joint is neither fixed
        // nor absent.
        s.notFixed = !r.compound || p == 0 || (node.joint.kind != kJointFix && node.joint.kind != kJointNone);
    }
    for (size_t i = 0; i < scene.nodes.size(); ++i) {
        const SceneNode& node = scene.nodes[i];
        if (!node.isHull) continue;
        // The owner: the nearest hardpoint or part above.
        int owner = node.parent, hardpoint = -1;
        // Climbs until a part is met, noting the first hardpoint on the way. That hardpoint gives
        // the hull its id, while the part gives it its frame and surface. The step limit guards
        // against looping parent links.
        for (size_t steps = 0; owner >= 0 && steps <= scene.nodes.size(); ++steps) {
            if (hardpoint < 0 && scene.nodes[size_t(owner)].isHardpoint) hardpoint = owner;
            if (IsPartNode(scene, size_t(owner))) break;
            owner = scene.nodes[size_t(owner)].parent;
        }
        if (owner < 0 || !partIndex.count(owner)) {
            r.error = "collision hull " + node.name + " lies below no part";
            return r;
        }
        double m[16];
        ToAncestor(scene, int(i), owner, m);
        HullIn hull;
        // Merges points with equal coordinates, across all meshes of the hull. Meshes often repeat
        // a corner for its normals or texture coordinates; without merging, neighbouring faces
        // would share no indices and a closed hull would look open.
        std::map<Point, uint32_t> at;
        for (int meshIndex : node.meshes) {
            if (meshIndex < 0 || size_t(meshIndex) >= scene.meshes.size()) continue;
            const SceneMesh& mesh = scene.meshes[size_t(meshIndex)];
            if (mesh.primitive != SceneMesh::Primitive::Triangles) continue;
            std::vector<uint32_t> index(mesh.vertexCount());
            for (size_t v = 0; v < mesh.vertexCount(); ++v) {
                const float* p = &mesh.positions[3 * v];
                Point q;
                // Rounded to float before the lookup, so points that become equal in the stored
                // precision merge too.
                for (int k = 0; k < 3; ++k)
                    q[size_t(k)] = float(m[k * 4] * p[0] + m[k * 4 + 1] * p[1] + m[k * 4 + 2] * p[2] + m[k * 4 + 3]);
                const auto found = at.emplace(q, uint32_t(hull.points.size()));
                if (found.second) hull.points.push_back(q);
                index[v] = found.first->second;
            }
            // Steps through whole triangles, ignoring one or two leftover indices. A triangle with
            // any corner outside the mesh's vertices is dropped whole; the zeros put in its
            // corners are never used.
            for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
                std::array<uint32_t, 3> tri;
                bool inside = true;
                for (int c = 0; c < 3; ++c) {
                    const uint32_t v = mesh.indices[t + size_t(c)];
                    inside = inside && v < index.size();
                    tri[size_t(c)] = inside ? index[v] : 0;
                }
                if (inside) hull.triangles.push_back(tri);
            }
        }
        // Must come before the casts to uint16_t below: with at most 65,535 points, the highest
        // index is 65,534 and fits.
        if (hull.points.size() > 65535) {
            r.error = "collision hull " + node.name + " has " + std::to_string(hull.points.size()) +
                      " points, more than the 65,535 a part's surface holds";
            return r;
        }
        SurfaceHullSource source;
        source.points = hull.points;
        // A hull below a hardpoint takes the hash of the hardpoint's name. Others take their
        // part's hash, except in a single-part model: there the surface hash is 0 but the hull
        // still carries the hash of "Root".
        if (hardpoint >= 0) {
            source.id = NameHash(scene.nodes[size_t(hardpoint)].name.c_str());
            source.hardpoint = true;
        } else {
            source.id = surfaces[partIndex[owner]].hash;
            if (!r.compound) source.id = NameHash("Root");
        }
        // Triangles that pass are handed on as they are. Otherwise the list stays empty and the
        // surface writer gets the points alone, which is counted as a rebuilt hull.
        if (IsClosedConvexHull(hull.points, hull.triangles)) {
            source.cornersOnly = true;
            for (const auto& t : hull.triangles) {
                HullTriangle tri;
                for (int c = 0; c < 3; ++c)
                    tri.vertex[c] = uint16_t(t[size_t(c)]);
                source.triangles.push_back(tri);
            }
        } else {
            ++r.hullsRebuilt;
        }
        surfaces[partIndex[owner]].hulls.push_back(std::move(source));
        ++r.hulls;
    }
    // A part's record of the game's surface where it holds the part's hulls, and its copies of other
    // parts' hulls are of parts whose records are kept too or are those parts' hulls (moved into its frame);
    // a part without a record whose hulls are all such copies is written in no surface of its own.
    std::multimap<uint32_t, std::pair<size_t, size_t>> hullsById; // id -> (part, hull)
    // Indexes all hulls by id once they are final. The pairs hold positions in surfaces, so no
    // hull may be added or removed until the matching and dropping below are done.
    for (size_t p = 0; p < parts.size(); ++p)
        for (size_t h = 0; h < surfaces[p].hulls.size(); ++h)
            hullsById.emplace(surfaces[p].hulls[h].id, std::make_pair(p, h));
    std::vector<bool> keep(parts.size(), false);
    std::vector<std::vector<uint32_t>> copies(parts.size());
    // The search for copies' parts takes a work bounded by the scene's hulls and nodes (records of many
    // alike ids stop it: parts whose copies it does not reach are computed).
    size_t budget = 4096 + 16 * (scene.nodes.size() + hullsById.size());
    // Adds four units for each point. A scene of 100 nodes with 20 hulls of 50 points starts with
    // 4096 + 16*120 + 4*1000 = 10,016 units.
    for (const SurfacePartSource& s : surfaces)
        for (const SurfaceHullSource& h : s.hulls)
            budget += 4 * h.points.size();
    std::vector<std::vector<std::pair<size_t, size_t>>> copied(parts.size()); // others matched per part
    for (size_t p = 0; p < parts.size(); ++p) {
        const std::vector<uint8_t>& record = scene.nodes[size_t(parts[p])].surface;
        if (record.empty()) continue;
        // The stored record is one part's bytes without a file header, so a header is put in front
        // to let the ordinary decoder read it.
        std::vector<uint8_t> file = {'v', 'e', 'r', 's', 0, 0, 0, 0x40};
        file.insert(file.end(), record.begin(), record.end());
        SurfaceFile kept;
        // A record counts only if it decodes as exactly one part that takes up all its bytes.
        // Otherwise it is passed over without an error and the part's surface is computed.
        if (!DecodeCollisionHulls(file.data(), file.size(), kept).ok() || kept.parts.size() != 1 ||
            kept.parts[0].bytes.size() != record.size())
            continue;
        // Hulls of parts below this one of the ids of its hulls.
        std::vector<SurfaceHullSource> others;
        std::vector<std::pair<size_t, size_t>> from;
        std::set<uint32_t> ids;
        // The part's own hash is left out, as those are its own hulls and not copies from
        // elsewhere. The set keeps an id used by several hulls from being searched twice.
        for (const SurfaceHull& h : kept.parts[0].hulls)
            if (h.type == kHullConvex && h.id != surfaces[p].hash) ids.insert(h.id);
        for (uint32_t id : ids) {
            const auto range = hullsById.equal_range(id);
            for (auto it = range.first; it != range.second && budget > 0; ++it) {
                const size_t q = it->second.first;
                --budget;
                if (q == p) continue;
                // Climbs from the hull's part to see whether it lies below part p, paying one unit
                // per step. If the budget runs out on the way, p has not been reached and the
                // candidate is skipped.
                int up = parts[q];
                for (; up >= 0 && up != parts[p] && budget > 0; --budget)
                    up = scene.nodes[size_t(up)].parent;
                const size_t points = surfaces[q].hulls[it->second.second].points.size();
                if (up != parts[p] || points > budget) continue;
                budget -= points;
                double m[16];
                // Hull points are stored in the frame of their own part q, so a copy is moved into
                // p's frame before comparing. The stored hull is left unchanged.
                ToAncestor(scene, parts[q], parts[p], m);
                SurfaceHullSource moved = surfaces[q].hulls[it->second.second];
                for (Point& x : moved.points) {
                    const Point y = x;
                    for (int k = 0; k < 3; ++k)
                        x[size_t(k)] = float(m[k * 4] * y[0] + m[k * 4 + 1] * y[1] + m[k * 4 + 2] * y[2] + m[k * 4 + 3]);
                }
                others.push_back(std::move(moved));
                from.push_back(it->second);
            }
        }
        std::vector<bool> matched;
        // matched runs parallel to others, and from gives the source of each entry; that is how a
        // match is traced back to its (part, hull) pair. copies[p] receives the ids tested against
        // the kept parts below.
        keep[p] = KeptPartMatches(kept.parts[0], surfaces[p], others, matched, copies[p]);
        if (keep[p])
            for (size_t o = 0; o < others.size(); ++o)
                if (matched[o]) copied[p].push_back(from[o]);
    }
    // A kept part whose copy is of an id no kept part holds is computed; that may take ids from others.
    std::map<uint32_t, size_t> holders;             // id -> kept parts whose hulls have it
    std::map<uint32_t, std::vector<size_t>> users;  // id -> kept parts holding a copy of it
    std::vector<std::set<uint32_t>> idsOf(parts.size());
    for (size_t p = 0; p < parts.size(); ++p) {
        if (!keep[p]) continue;
        // A part counts once per id however many of its hulls share it, because dropping the part
        // later takes away just one.
        for (const SurfaceHullSource& h : surfaces[p].hulls)
            if (idsOf[p].insert(h.id).second) ++holders[h.id];
        for (uint32_t id : copies[p])
            users[id].push_back(p);
    }
    std::vector<size_t> drop;
    for (size_t p = 0; p < parts.size(); ++p)
        if (keep[p] && std::any_of(copies[p].begin(), copies[p].end(), [&](uint32_t id) { return !holders[id]; }))
            drop.push_back(p);
    // Works through the consequences of each drop. If A holds a copy of an id that only B has,
    // dropping B brings its count from 1 to 0 and queues A as well. A part may be queued more than
    // once, hence the test of keep; since keep only turns from true to false, the loop ends.
    while (!drop.empty()) {
        const size_t p = drop.back();
        drop.pop_back();
        if (!keep[p]) continue;
        keep[p] = false;
        for (uint32_t id : idsOf[p])
            if (--holders[id] == 0)
                for (size_t u : users[id])
                    if (keep[u]) drop.push_back(u);
    }
    std::set<std::pair<size_t, size_t>> inRecords; // hulls (part, hull) held by kept records of others
    // Collected after the dropping is finished, so that a record no longer kept cannot vouch for
    // another part's hulls.
    for (size_t p = 0; p < parts.size(); ++p)
        if (keep[p]) inRecords.insert(copied[p].begin(), copied[p].end());
    for (size_t p = 0; p < parts.size(); ++p) {
        if (keep[p]) {
            surfaces[p].kept = scene.nodes[size_t(parts[p])].surface;
            ++r.surfacesKept;
        } else if (scene.nodes[size_t(parts[p])].surface.empty() && !surfaces[p].hulls.empty()) {
            // Clears the part only if every one of its hulls is in some kept record; a single one
            // missing keeps them all. The hull count in the result still includes the cleared
            // ones.
            bool held = true;
            for (size_t h = 0; h < surfaces[p].hulls.size() && held; ++h)
                held = inRecords.count({p, h}) > 0;
            if (held) surfaces[p].hulls.clear();
        }
    }
    if (r.hulls > 0 || r.surfacesKept > 0) {
        // In the model's order of parts; in the game file's where every part written is kept.
        std::vector<size_t> order;
        bool allKept = true;
        for (size_t p = 0; p < parts.size(); ++p)
            if (!surfaces[p].hulls.empty() || !surfaces[p].kept.empty()) {
                order.push_back(p);
                // One computed part, or one without a stored position, is enough to fall back to
                // the model's order for the whole file.
                allKept = allKept && !surfaces[p].kept.empty() && scene.nodes[size_t(parts[p])].surfaceIndex >= 0;
            }
        if (allKept)
            std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
                return scene.nodes[size_t(parts[a])].surfaceIndex < scene.nodes[size_t(parts[b])].surfaceIndex;
            });
        // The surfaces are moved out here, so the old list must not be read afterwards.
        std::vector<SurfacePartSource> withHulls;
        for (size_t p : order)
            withHulls.push_back(std::move(surfaces[p]));
        SurfaceWriteResult written = EncodeCollisionHulls(withHulls);
        if (!written.ok()) {
            r.error = "the collision surfaces cannot be written: " + written.error;
            return r;
        }
        r.warnings.insert(r.warnings.end(), written.warnings.begin(), written.warnings.end());
        r.surfaces = std::move(written.bytes);
    }
    r.ok = true;
    return r;
}

} // namespace

// Plain ASCII names are the same bytes in UTF-8 and in the code page, so such scenes skip the
// copy. Otherwise the caller's scene stays untouched and only the copy's names are converted.
// Conversion comes before the build because hashes and length limits apply to the bytes written.
GameFilesResult BuildGameFiles(const Scene& scene, bool compound, const std::string& name) {
    if (AsciiNames(scene)) return BuildFiles(scene, compound, name);
    // The game's files hold names in the Windows code page, the scene in UTF-8 (as the glTF reader and the
    // scene builder give them): written from a copy with its names' file bytes; said again in UTF-8.
    Scene bytes = scene;
    ForEachGameName(bytes, [](std::string& text) { text = fw::AsFileBytes(text); });
    // The PNG's file name too: a texture's name where it has no other.
    for (SceneTexture& t : bytes.textures)
        t.fileName = fw::AsFileBytes(t.fileName);
    GameFilesResult r = BuildFiles(bytes, compound, name);
    r.error = fw::AsUtf8(r.error);
    for (std::string& w : r.warnings)
        w = fw::AsUtf8(w);
    return r;
}

} // namespace conv
