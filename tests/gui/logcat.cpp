// Prints the JSON lines of the program's scrambled log files, one per line, for the GUI tests:
//   corvessa_logcat <file-or-directory>...
// A directory prints every *.log file in it, in name order.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "utils/logger.h"

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        std::vector<fs::path> files;
        std::error_code ec;
        if (fs::is_directory(argv[i], ec)) {
            for (const auto& e : fs::directory_iterator(argv[i], ec)) {
                if (e.path().extension() == ".log") files.push_back(e.path());
            }
            std::sort(files.begin(), files.end());
        } else {
            files.emplace_back(argv[i]);
        }
        for (const auto& f : files) {
            auto lines = corvessa::utils::logger::read_log_file(f);
            if (!lines.ok()) {
                std::fprintf(stderr, "%s: %s\n", f.c_str(), lines.error().display().c_str());
                status = 1;
                continue;
            }
            for (const auto& l : *lines) std::printf("%s\n", l.c_str());
        }
    }
    return status;
}
