#pragma once
// Opening the web links an editor body asks for. Only http and https links are opened,
// by a program started with an argument vector (no shell reads the link), on a thread
// of their own that waits for the program so that no zombie is left behind.
#include <optional>
#include <string>
#include <string_view>

namespace plarn::ui {

// [any-thread] The link with Unicode white space trimmed from both ends, when what is
// left starts with "http://" or "https://" (case-sensitive); none otherwise.
std::optional<std::string> openable_link(std::string_view url);

// [any-thread] Runs `program` (looked up on PATH) with `link` as its only argument and
// waits for it to end. Its exit status and a failure to start it are ignored.
void open_url_thread(const std::string& program, const std::string& link) noexcept;

// [any-thread] open_url_thread on a detached thread. False when no thread could be
// started; nothing else happens then.
bool start_link_thread(std::string program, std::string link) noexcept;

}  // namespace plarn::ui
