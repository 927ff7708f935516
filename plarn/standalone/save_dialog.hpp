#pragma once
// The native save-file dialog behind a small interface, so the preset code is
// tested with a stub. On Linux it is zenity, run as a child process.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace plarn::standalone {

struct SaveDialogRequest {
    std::string title;
    std::string filter_name;
    std::string extension;  // without the dot
    std::string suggested_name;
    std::optional<std::filesystem::path> start_folder;
};

class SaveDialog {
public:
    virtual ~SaveDialog() = default;
    // [main-thread] Modal; the chosen path, or none when the user cancelled.
    virtual std::optional<std::filesystem::path> run(const SaveDialogRequest& request) = 0;
};

// zenity --file-selection --save, started with an argument vector (never a
// shell, so no file or folder name can become a command). A non-zero exit is a
// cancel, as is a program that cannot be started.
class ZenityDialog final : public SaveDialog {
public:
    explicit ZenityDialog(std::string program = "zenity") : program_(std::move(program)) {}
    std::optional<std::filesystem::path> run(const SaveDialogRequest& request) override;

private:
    std::string program_;
};

// [any-thread] `path` with ".{extension}" appended when its file name has no
// extension, as a native dialog does with its filter's extension.
std::filesystem::path with_extension_if_missing(const std::filesystem::path& path, std::string_view extension);

}  // namespace plarn::standalone
