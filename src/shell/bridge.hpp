// The browser bridge: the shell for machines without a display. The embedded page is served
// on 127.0.0.1 at a free port; commands come as POST /invoke, events go out as server-sent
// events on /events, a file the player picks comes as POST /upload/{id} (an id the page got
// for it first) and a file saved for the player leaves once as GET /download/{id}. Every
// request must carry this run's secret token (the address the program prints has it) and name
// 127.0.0.1 as its Host; no other origin is let in.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "core/jsonutil_fields.hpp"
#include "shell/context.hpp"
#include "shell/shell.hpp"

namespace commands {
class Table;
}

namespace shell {

// An upload from the browser begun: the id its body goes to.
struct UploadStarted {
    std::string id;

    static constexpr auto FIELDS = jsonutil::fields(jsonutil::field("id", &UploadStarted::id));
};

// A file offered to the browser to save: its one-time address and the name to save it under.
struct OfferedFile {
    std::string url;
    std::string name;

    static constexpr auto FIELDS =
        jsonutil::fields(jsonutil::field("url", &OfferedFile::url), jsonutil::field("name", &OfferedFile::name));
};

class Bridge : public Shell {
public:
    explicit Bridge(const ShellContext& ctx);
    ~Bridge() override;

    // Listens at a free port of 127.0.0.1 and answers the address to open, token included.
    // Throws std::runtime_error when no port can be had.
    std::string start();
    int port() const;
    const std::string& token() const;
    // The commands the page reaches through the bridge (PageLink::answered).
    std::vector<std::string> page_commands() const;
    // The bridge's plugin commands (PageLink::plugins).
    const commands::Table& plugin_commands() const;

    void emit(std::string_view event, const Json& payload) override;
    bool post_main(std::function<void()> fn) override;
    // Without the launcher window the program has no clipboard to write to.
    std::expected<void, std::string> copy_image(Image image) override;
    int run(const Hooks& hooks) override;
    void exit(int code) override;

private:
    struct State;
    std::unique_ptr<State> s_;
};

// 32 random bytes as 64 hex digits.
std::string random_token();

}  // namespace shell
