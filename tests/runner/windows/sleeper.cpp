// A process that lives until it is ended: the predecessor an updated copy waits for.
#include <windows.h>

int main() {
    Sleep(INFINITE);
    return 0;
}
