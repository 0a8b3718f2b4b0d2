// Exceptions of our framework stand-in: invalid argument, exhausted memory and file errors.
#pragma once

#include <stdexcept>
#include <string>

class CException : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// An array index or size outside what the array allows.
class CInvalidArgException : public CException {
  public:
    using CException::CException;
};

class CMemoryException : public CException {
  public:
    CMemoryException() : CException("out of memory") {}
};

// A file that cannot be created, opened or written; carries the path.
class CFileException : public CException {
  public:
    CFileException(const std::string& what, std::string path)
        : CException(what + ": " + path), m_path(std::move(path)) {}
    // With the system's reason after the path ("no space left on device"), when there is one.
    CFileException(const std::string& what, std::string path, const std::string& reason)
        : CException(what + ": " + path + (reason.empty() ? "" : ": " + reason)), m_path(std::move(path)) {}
    const std::string& path() const { return m_path; }

  private:
    std::string m_path;
};
