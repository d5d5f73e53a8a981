#include "zorvik_main.h"

int main(int argc, char** argv) {
    return zorvikMain(argc, argv);
}
