/*
 * Checks the wording that DescribeException and DescribeFailure give for a captured exception.
 * Thrown makes the exception pointers, and a table pairs them with the expected texts. A separate
 * test covers the step's name put in front of the description.
 */
#include "plugin/command_failure.h"

#include "fw/exceptions.h"
#include "plugin/host_binding.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

namespace {

// Throws and catches at once to obtain the pointer. The exception has the static type E, so an
// object passed as its base class would lose its derived part.
template <class E> std::exception_ptr Thrown(E e) {
    try {
        throw e;
    } catch (...) {
        return std::current_exception();
    }
}

TEST(CommandFailure, DescribesEachKindOfFailure) {
    const struct {
        const char* what;
        std::exception_ptr failure;
        std::string text;
    } cases[] = {
        {"file", Thrown(CFileException("cannot create file", "C:\\TEXTURES\\a.DDS")),
         "cannot create file: C:\\TEXTURES\\a.DDS"},
        {"memory", Thrown(CMemoryException()), "out of memory"},
        {"allocation", Thrown(std::bad_alloc()), "out of memory"},
        {"array", Thrown(CInvalidArgException("index 7 outside 0..3")), "index 7 outside 0..3"},
        {"binding", Thrown(HostBindingError({"msModel_Destroy"})),
         "the host's model library does not export msModel_Destroy"},
        {"standard", Thrown(std::runtime_error("boom")), "boom"},
        {"empty text", Thrown(std::runtime_error("")), "an error without description"},
        {"not an exception class", Thrown(42), "an unknown error"},
        {"none", std::exception_ptr(), "no error"},
    };
    // The row's label appears only in the message of a failed comparison.
    for (const auto& c : cases)
        EXPECT_EQ(DescribeException(c.failure), c.text) << c.what;
}

TEST(CommandFailure, NamesTheStepFirst) {
    EXPECT_EQ(DescribeFailure("The import", Thrown(CFileException("cannot write file", "x.TGA"))),
              "The import failed:\ncannot write file: x.TGA");
}

} // namespace
