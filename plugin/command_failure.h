// The text shown when the import command fails: the step that failed and what went wrong, with the path
// when a file was involved.
#pragma once

#include <exception>
#include <string>

// What went wrong, from the exception in flight: the exception's own text for our framework's and the
// standard exceptions, "out of memory" for an exhausted allocation, a fixed text for anything else.
std::string DescribeException(const std::exception_ptr& failure);

// "<step> failed:\n<what went wrong>".
std::string DescribeFailure(const std::string& step, const std::exception_ptr& failure);

// Caption of the message box.
constexpr const char* kFailureCaption = "Freelancer CMP import";
