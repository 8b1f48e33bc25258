#include "shell/context.hpp"

namespace shell {

ShellContext build_shell_context() {
    return ShellContext{};
}

}  // namespace shell
