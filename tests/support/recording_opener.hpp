// An opener that records what it is asked to open, reveal or open in the browser, in place
// of the desktop's while it lives.
#pragma once
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shell/opener.hpp"

namespace testkit {

class RecordingOpener {
public:
    RecordingOpener();
    ~RecordingOpener();
    RecordingOpener(const RecordingOpener&) = delete;
    RecordingOpener& operator=(const RecordingOpener&) = delete;

    // What was asked, in order: "open", "reveal" or "open_url" with the path or address.
    using Calls = std::vector<std::pair<std::string, std::string>>;
    Calls take();
    // Whether the calls succeed (they do until told otherwise).
    void set_works(bool works);

private:
    struct State;
    std::shared_ptr<State> s_;
    shell::Opener previous_;
};

}  // namespace testkit
