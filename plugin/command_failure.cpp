/*
 * Builds the texts shown when an import fails, from a stored exception or a load result, and joins
 * them with the failed step or the model's path.
 */
#include "plugin/command_failure.h"

#include "fw/exceptions.h"

#include <new>

std::string DescribeException(const std::exception_ptr& failure) {
    if (!failure) return "no error";
    try {
        // Rethrowing lets the handlers below sort the stored exception by its type; the memory
        // cases stand before std::exception, which would otherwise take std::bad_alloc and give
        // its own text.
        std::rethrow_exception(failure);
    } catch (const CMemoryException&) {
        return "out of memory";
    } catch (const std::bad_alloc&) {
        return "out of memory";
    } catch (const std::exception& e) {
        const char* what = e.what();
        // A null or empty what() would leave the message without a reason.
        return what && *what ? what : "an error without description";
    } catch (...) {
        return "an unknown error";
    }
}

std::string DescribeFailure(const std::string& step, const std::exception_ptr& failure) {
    return step + " failed:\n" + DescribeException(failure);
}

std::string DescribeLoadFailure(const LoadResult& result) {
    if (result.kind == LoadKind::FileMissing) return "the file does not exist";
    // The other descriptions say what the file is or does: "is not a UTF container file".
    return "the file " + DescribeLoadResult(result);
}

namespace {
std::string ImportFailureText(const std::string& path, const std::string& what) {
    std::string text = "The import of the model failed:\n" + what;
    if (!path.empty()) text += "\n\nModel file: " + path;
    return text;
}
} // namespace

ImportFailure::ImportFailure(const std::string& path, const std::string& what)
    : std::runtime_error(ImportFailureText(path, what)), m_path(path), m_reason(what) {}
