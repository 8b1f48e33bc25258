/*
 * Reads the command line in one pass into flags, without acting on them. Arguments that don't
 * begin with a dash are skipped, and so are the values of --play and --server, which aren't
 * stored.
 */
#include "app/options.hpp"

#include <string_view>

namespace app {

Options read_options(const std::vector<std::string>& argv) {
    Options out;
    for (std::size_t i = 1; i < argv.size(); ++i) {
        const std::string_view arg = argv[i];
        if (!arg.starts_with('-')) continue;
        const std::string_view name = arg.substr(0, arg.find('='));
        if (name == "--play" || name == "--server") {
            // Skipping the value keeps one such as "-x" from being reported as unknown. With
            // "--play" last, i passes the end and the loop stops.
            if (name.size() == arg.size()) ++i;  // the value is the next argument
        } else if (arg == "--help" || arg == "-h") {
            out.help = true;
        } else if (arg == "--version") {
            out.version = true;
        } else if (arg == "--browser") {
            out.browser = true;
        } else if (!out.unknown) {
            out.unknown = std::string(arg);
        }
    }
    return out;
}

std::string usage() {
    return "Usage: quarven-launcher [--browser] [--play <version> [--server <address>]]\n"
           "  --browser            serve the launcher to a web browser on 127.0.0.1, even with a display\n"
           "  --play <version>     play that version (a launcher already running plays it)\n"
           "  --server <address>   with --play: join this server once the game has started\n"
           "  --help, -h           print this help and exit\n"
           "  --version            print the version and exit\n";
}

}  // namespace app
