// A program for the process tests: writes its arguments, argv[0] included, one per line, to the file named by
// RESURGO_PROBE_OUT.
#include <cstdlib>
#include <fstream>

int main(int argc, char** argv) {
    const char* out = std::getenv("RESURGO_PROBE_OUT");
    if (out == nullptr) {
        return 2;
    }
    std::ofstream file(out);
    for (int i = 0; i < argc; ++i) {
        file << argv[i] << '\n';
    }
    return 0;
}
