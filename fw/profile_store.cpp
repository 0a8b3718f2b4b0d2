/*
 * Stores settings as text under a section and a key, either in a map or in an INI file, and gives
 * the caller's fallback when an entry is absent. Integers are written as decimal text. Outside
 * Windows each read parses the file anew with ReadIni and searches it with FindValue; each write
 * parses it too, changes or inserts one line and replaces the whole file. The INI store therefore
 * holds nothing but its path between calls, and a change made to the file elsewhere is seen by the
 * next read.
 */
#include "fw/profile_store.h"

#include "fw/file_source.h"
#include "fw/file_system.h"
#include "fw/file_write.h"
#include "fw/wide_text.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <strings.h>
#include <unistd.h>
#endif

namespace fw {

int ParseProfileInt(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    // At most one sign is taken, and the index moves past it whether it is '-' or '+'.
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    long long value = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        value = value * 10 + (text[i++] - '0');
        // Capping after each digit keeps the next multiplication by ten far inside long long,
        // however many digits follow.
        if (value > 0xFFFFFFFFLL) value = 0xFFFFFFFFLL;
    }
    // The conversion keeps the low 32 bits, so "4294967295" comes out as -1.
    return int(negative ? -value : value);
}

int MemoryProfileStore::GetInt(const std::string& section, const std::string& key, int fallback) {
    auto it = m_values.find({section, key});
    // The fallback is for an absent key only: a stored text without leading digits, such as "abc",
    // reads as 0. Names must match exactly here, case included.
    return it == m_values.end() ? fallback : ParseProfileInt(it->second);
}

bool MemoryProfileStore::WriteInt(const std::string& section, const std::string& key, int value) {
    m_values[{section, key}] = std::to_string(value);
    return true;
}

std::string MemoryProfileStore::GetString(const std::string& section, const std::string& key,
                                          const std::string& fallback) {
    auto it = m_values.find({section, key});
    return it == m_values.end() ? fallback : it->second;
}

bool MemoryProfileStore::WriteString(const std::string& section, const std::string& key,
                                     const std::string& value) {
    m_values[{section, key}] = value;
    return true;
}

bool MemoryProfileStore::Has(const std::string& section, const std::string& key) const {
    return m_values.count({section, key}) != 0;
}

#ifdef _WIN32

int IniProfileStore::GetInt(const std::string& section, const std::string& key, int fallback) {
    return int(GetPrivateProfileIntW(Widen(section).c_str(), Widen(key).c_str(), fallback, Widen(m_path).c_str()));
}

bool IniProfileStore::WriteInt(const std::string& section, const std::string& key, int value) {
    return WriteString(section, key, std::to_string(value));
}

std::string IniProfileStore::GetString(const std::string& section, const std::string& key,
                                       const std::string& fallback) {
    const std::wstring wideSection = Widen(section), wideKey = Widen(key), wideFallback = Widen(fallback),
                       widePath = Widen(m_path);
    std::vector<wchar_t> buffer(4096);
    for (;;) {
        DWORD n = GetPrivateProfileStringW(wideSection.c_str(), wideKey.c_str(), wideFallback.c_str(),
                                           buffer.data(), DWORD(buffer.size()), widePath.c_str());
        // The count leaves out the terminator and is size - 1 when the value was cut, so only a
        // smaller count proves that it fitted. The buffer grows from 4096 by fours to 1048576
        // characters, where the text is taken as it is.
        if (n + 1 < buffer.size() || buffer.size() >= (1u << 20))
            return Narrow(std::wstring_view(buffer.data(), n));
        buffer.resize(buffer.size() * 4);
    }
}

bool IniProfileStore::WriteString(const std::string& section, const std::string& key,
                                  const std::string& value) {
    // A new file starts with the UTF-16 byte-order mark, so that Windows keeps it in UTF-16 and every
    // character of a value (a path) survives; a file of the code page stays as it is.
    if (!FileExists(m_path)) {
        try {
            // False means that another writer made the file meanwhile; it exists then, which is
            // enough to go on.
            WriteNewFile(m_path, "\xFF\xFE", 2);
        } catch (const std::exception&) {
            return false;
        }
    }
    return WritePrivateProfileStringW(Widen(section).c_str(), Widen(key).c_str(), Widen(value).c_str(),
                                      Widen(m_path).c_str()) != 0;
}

#else

namespace {

// One line of the file with what was parsed from it. Only text is written back; section and key
// serve the search, so an edit has to change text.
struct IniLine {
    std::string text;    // the line as read, for lines kept unchanged
    std::string section; // section the line belongs to
    std::string key;     // empty for section headers, comments and blank lines
};

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return std::string();
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

bool SameName(const std::string& a, const std::string& b) {
    return EqualsAnyCase(a, b);
}

// Settings files hold a few lines; a larger one is read as empty.
constexpr uint64_t kMaxSettingsBytes = 1u << 20;

// The file's lines; none when it is absent, too large, or no regular file (a pipe or device is never
// opened, so it cannot stall the read).
std::vector<IniLine> ReadIni(const std::string& path) {
    std::vector<IniLine> lines;
    ByteBuffer bytes;
    if (DiskFiles().Read(path, bytes, kMaxSettingsBytes).status != ReadStatus::Ok) return lines;
    std::istringstream in(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    std::string text, section;
    while (std::getline(in, text)) {
        // The writer ends each line with "\r\n", so a '\r' kept here would be doubled at every
        // rewrite.
        if (!text.empty() && text.back() == '\r') text.pop_back();
        // The line belongs to the last header seen, or to the empty section before the first one;
        // a header line is given its own section below.
        IniLine line{text, section, ""};
        std::string t = Trim(text);
        if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
            section = Trim(t.substr(1, t.size() - 2));
            line.section = section;
        } else if (!t.empty() && t[0] != ';') {
            size_t eq = t.find('=');
            // The first '=' divides the line, so "a=b=c" has key "a". A line without one keeps an
            // empty key: it is never matched but survives a rewrite.
            if (eq != std::string::npos) line.key = Trim(t.substr(0, eq));
        }
        lines.push_back(line);
    }
    return lines;
}

bool FindValue(const std::vector<IniLine>& lines, const std::string& section, const std::string& key,
               std::string& value) {
    for (const IniLine& line : lines) {
        // The first match wins among duplicates. Skipping empty keys also ensures that the '='
        // sought below is there.
        if (line.key.empty() || !SameName(line.section, section) || !SameName(line.key, key)) continue;
        std::string v = Trim(line.text.substr(line.text.find('=') + 1));
        // One pair of matching quotes is taken off; the length test keeps a lone quote from
        // counting as both ends.
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
            v = v.substr(1, v.size() - 2);
        value = v;
        return true;
    }
    return false;
}

} // namespace

int IniProfileStore::GetInt(const std::string& section, const std::string& key, int fallback) {
    std::string value;
    return FindValue(ReadIni(m_path), section, key, value) ? ParseProfileInt(value) : fallback;
}

std::string IniProfileStore::GetString(const std::string& section, const std::string& key,
                                       const std::string& fallback) {
    std::string value;
    return FindValue(ReadIni(m_path), section, key, value) ? value : fallback;
}

bool IniProfileStore::WriteInt(const std::string& section, const std::string& key, int value) {
    return WriteString(section, key, std::to_string(value));
}

bool IniProfileStore::WriteString(const std::string& section, const std::string& key,
                                  const std::string& value) {
    // A pipe or device of the name is left in place, not replaced by a settings file.
    FileStatus status;
    if (GetFileStatus(m_path, status) && !IsRegularFile(m_path)) return false;
    std::vector<IniLine> lines = ReadIni(m_path);
    std::string entry = key + "=" + value;
    bool written = false;
    size_t lastOfSection = std::string::npos;
    // Stopping at the first match changes the same entry that FindValue reads; later duplicates
    // stay as they are.
    for (size_t i = 0; i < lines.size() && !written; ++i) {
        if (!SameName(lines[i].section, section)) continue;
        lastOfSection = i;
        if (!lines[i].key.empty() && SameName(lines[i].key, key)) {
            lines[i].text = entry;
            written = true;
        }
    }
    if (!written) {
        if (lastOfSection == std::string::npos) {
            lines.push_back({"[" + section + "]", section, ""});
            lines.push_back({entry, section, key});
        } else {
            // after the section's last non-blank line
            while (lastOfSection > 0 && Trim(lines[lastOfSection].text).empty())
                --lastOfSection;
            // With "[A]", "x=1", "", "[B]", a new key of A starts from index 2, the blank line,
            // steps back to 1 and is inserted at 2, so the blank line still parts the sections.
            lines.insert(lines.begin() + long(lastOfSection) + 1, IniLine{entry, section, key});
        }
    }
    std::ostringstream out;
    for (const IniLine& line : lines)
        out << line.text << "\r\n";
    std::string content = out.str();

    return TryWriteFileReplacing(m_path, content.data(), content.size());
}

#endif

} // namespace fw
