// The text shown when the import command fails: the step that failed and what went wrong, with the path
// when a file was involved.
#pragma once

#include "model/load_result.h"

#include <exception>
#include <stdexcept>
#include <string>

// What went wrong, from the exception in flight: the exception's own text for our framework's and the
// standard exceptions, "out of memory" for an exhausted allocation, a fixed text for anything else.
std::string DescribeException(const std::exception_ptr& failure);

// "<step> failed:\n<what went wrong>".
std::string DescribeFailure(const std::string& step, const std::exception_ptr& failure);

// Why a load left nothing to import, as a clause: "the file is not a UTF container file".
std::string DescribeLoadFailure(const LoadResult& result);

// An import of a model file that failed; what() is the whole text for a person:
// "The import of the model failed:\n<what failed>\n\nModel file: <path>" (no path line when none).
class ImportFailure : public std::runtime_error {
  public:
    ImportFailure(const std::string& path, const std::string& what);
    const std::string& path() const { return m_path; }
    const std::string& reason() const { return m_reason; }

  private:
    std::string m_path;
    std::string m_reason;
};

// Caption of the message box.
constexpr const char* kFailureCaption = "Freelancer CMP import";
