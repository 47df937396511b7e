// The smallest program built like the shipped ones: the floor of their sizes,
// and the opener of packages while the bench times Setup.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    return 0;
}
