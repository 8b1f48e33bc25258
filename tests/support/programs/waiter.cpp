// A process that looks like whatever its arguments say and waits until it is killed.
#include <unistd.h>

int main() {
    for (;;) ::pause();
}
