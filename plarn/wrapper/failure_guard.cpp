/*
 * Turns a caught exception into text and writes the wrappers' failure lines to standard error. The
 * two panic printers gather their pieces into one string and pass it to the line printer. Because
 * these run while a failure is being handled, each step that allocates has a fallback that does
 * not.
 */
#include "plarn/wrapper/failure_guard.hpp"

#include <cstdio>

namespace plarn::wrapper {

std::string failure_text(std::exception_ptr failure) noexcept {
    try {
        if (!failure) return std::string(kNonStringPayload);
        try {
            // Rethrowing lets the handlers below pick by type. If copying the text throws inside
            // one of them, the exception leaves this inner try and lands in the outer catch.
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            return e.what();
        } catch (const std::string& s) {
            return s;
        } catch (const char* s) {
            // Building a std::string from a null pointer is undefined, so a thrown null gets the
            // placeholder.
            return s != nullptr ? std::string(s) : std::string(kNonStringPayload);
        } catch (...) {
            return std::string(kNonStringPayload);
        }
    } catch (...) {
        // Out of memory while copying the text: the caller still prints its line.
        return {};
    }
}

void print_line(std::string_view line) noexcept {
    try {
        std::string text(line);
        text.push_back('\n');
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
    } catch (...) {
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fputc('\n', stderr);
    }
}

namespace {

void print_pieces(std::initializer_list<std::string_view> pieces) noexcept {
    try {
        std::string text;
        for (std::string_view p : pieces) text.append(p);
        // print_line never throws, so the catch below only sees a failure to build `text` and
        // nothing is printed twice.
        print_line(text);
    } catch (...) {
        for (std::string_view p : pieces) std::fwrite(p.data(), 1, p.size(), stderr);
        std::fputc('\n', stderr);
    }
}

}  // namespace

void print_panic(std::string_view label, std::string_view operation, std::string_view type_name,
                 std::string_view message) noexcept {
    print_pieces({"[plarn ", label, "] panic in ", operation, " for ", type_name, ": ", message});
}

void print_register_panic(std::string_view label, std::string_view type_name, std::string_view message) noexcept {
    print_pieces({"[plarn ", label, "] panic during register for ", type_name, ": ", message});
}

}  // namespace plarn::wrapper
