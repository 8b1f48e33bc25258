// A stand-in for the tunnel agent program. It records how it was started and then follows a
// script from its environment, so tests can run the launcher's agent handling for real.
//
// QUARVEN_STANDIN_RECORD=<folder>: writes there "args" (the arguments, NUL-separated), "no_color"
// (NO_COLOR's value, absent when unset), "cwd", "secret" (the bytes of the --secret-path file,
// absent when unreadable) and "pid".
// QUARVEN_STANDIN_SCRIPT: steps separated by ";", run in order, then it waits until killed:
//   out:TEXT / err:TEXT   a line on standard output / error ("\e" is an escape character)
//   lines:N:TEXT          N lines "TEXT 1" .. "TEXT N" on standard output
//   wait:FILE             until FILE exists
//   bind                  a Unix socket bound at --socket-path
//   exit:N                ends with code N
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string unescape(std::string text) {
    for (std::size_t at; (at = text.find("\\e")) != std::string::npos;) text.replace(at, 2, "\x1b");
    return text;
}

void write_to(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string arg_after(const std::vector<std::string>& args, const std::string& name) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == name) return args[i + 1];
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (const char* record = std::getenv("QUARVEN_STANDIN_RECORD")) {
        const std::string dir = record;
        std::string joined;
        for (const auto& a : args) joined.append(a).push_back('\0');
        write_to(dir + "/args", joined);
        if (const char* nc = std::getenv("NO_COLOR")) write_to(dir + "/no_color", nc);
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd)) write_to(dir + "/cwd", cwd);
        std::ifstream secret(arg_after(args, "--secret-path"), std::ios::binary);
        if (secret) {
            std::stringstream bytes;
            bytes << secret.rdbuf();
            write_to(dir + "/secret", bytes.str());
        }
        write_to(dir + "/pid", std::to_string(::getpid()));
    }
    std::string script = std::getenv("QUARVEN_STANDIN_SCRIPT") ? std::getenv("QUARVEN_STANDIN_SCRIPT") : "";
    std::stringstream steps(script);
    for (std::string step; std::getline(steps, step, ';');) {
        const auto colon = step.find(':');
        const std::string verb = step.substr(0, colon);
        const std::string rest = colon == std::string::npos ? "" : step.substr(colon + 1);
        if (verb == "out" || verb == "err") {
            std::FILE* to = verb == "out" ? stdout : stderr;
            std::fprintf(to, "%s\n", unescape(rest).c_str());
            std::fflush(to);
        } else if (verb == "lines") {
            const auto sep = rest.find(':');
            const int n = std::atoi(rest.substr(0, sep).c_str());
            for (int i = 1; i <= n; ++i) std::printf("%s %d\n", rest.substr(sep + 1).c_str(), i);
            std::fflush(stdout);
        } else if (verb == "wait") {
            while (::access(rest.c_str(), F_OK) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } else if (verb == "bind") {
            const std::string path = arg_after(args, "--socket-path");
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
            if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0)
                return 90;
        } else if (verb == "exit") {
            return std::atoi(rest.c_str());
        }
    }
    for (;;) ::pause();
}
