// Per-application profile store: integers and texts in named sections, read with a default.
#pragma once

#include <map>
#include <string>

namespace fw {

class ProfileStore {
  public:
    virtual ~ProfileStore() = default;
    virtual int GetInt(const std::string& section, const std::string& key, int fallback) = 0;
    virtual bool WriteInt(const std::string& section, const std::string& key, int value) = 0;
    virtual std::string GetString(const std::string& section, const std::string& key,
                                  const std::string& fallback) = 0;
    virtual bool WriteString(const std::string& section, const std::string& key,
                             const std::string& value) = 0;
};

// Values held in memory only (tests, the command-line tool).
class MemoryProfileStore : public ProfileStore {
  public:
    int GetInt(const std::string& section, const std::string& key, int fallback) override;
    bool WriteInt(const std::string& section, const std::string& key, int value) override;
    std::string GetString(const std::string& section, const std::string& key,
                          const std::string& fallback) override;
    bool WriteString(const std::string& section, const std::string& key, const std::string& value) override;
    bool Has(const std::string& section, const std::string& key) const;

  private:
    std::map<std::pair<std::string, std::string>, std::string> m_values;
};

// An INI file. On Windows through the system's private-profile functions; elsewhere our own reader and
// writer, which replaces the file by renaming a complete temporary file over it.
class IniProfileStore : public ProfileStore {
  public:
    explicit IniProfileStore(std::string path) : m_path(std::move(path)) {}
    const std::string& path() const { return m_path; }

    int GetInt(const std::string& section, const std::string& key, int fallback) override;
    bool WriteInt(const std::string& section, const std::string& key, int value) override;
    std::string GetString(const std::string& section, const std::string& key,
                          const std::string& fallback) override;
    bool WriteString(const std::string& section, const std::string& key, const std::string& value) override;

  private:
    std::string m_path;
};

// Integer text as the private-profile functions read it: optional sign, decimal digits, the rest ignored.
int ParseProfileInt(const std::string& text);

} // namespace fw
