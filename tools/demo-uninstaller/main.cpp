// demo-uninstaller: the stand-in product's uninstaller as a program of its own.
#include "tools/demo-uninstaller/demo_uninstaller.h"

int main(int argc, char** argv) {
    return demo::RunUninstaller(std::vector<std::string>(argv, argv + argc));
}
