#include "plugin/command_failure.h"

#include "fw/exceptions.h"

#include <new>

std::string DescribeException(const std::exception_ptr& failure) {
    if (!failure) return "no error";
    try {
        std::rethrow_exception(failure);
    } catch (const CMemoryException&) {
        return "out of memory";
    } catch (const std::bad_alloc&) {
        return "out of memory";
    } catch (const std::exception& e) {
        const char* what = e.what();
        return what && *what ? what : "an error without description";
    } catch (...) {
        return "an unknown error";
    }
}

std::string DescribeFailure(const std::string& step, const std::exception_ptr& failure) {
    return step + " failed:\n" + DescribeException(failure);
}
