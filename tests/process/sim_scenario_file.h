#pragma once
// A scenario file for vesko-audio-sim in a fresh temporary directory, with a journal file beside
// it; both are removed with the object.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vesko::testing {

class SimScenarioFile {
public:
    explicit SimScenarioFile(const std::string& text) {
        std::string pattern = (std::filesystem::temp_directory_path() / "vesko-sim-XXXXXX").string();
        dir_ = ::mkdtemp(pattern.data());
        std::ofstream(path()) << "journal " << journalPath() << "\n" << text;
    }
    ~SimScenarioFile() {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    SimScenarioFile(const SimScenarioFile&) = delete;
    SimScenarioFile& operator=(const SimScenarioFile&) = delete;

    std::string path() const { return dir_ + "/scenario"; }
    std::string journalPath() const { return dir_ + "/journal"; }

    std::vector<std::string> journal() const {
        std::vector<std::string> lines;
        std::ifstream file(journalPath());
        for (std::string line; std::getline(file, line);) lines.push_back(line);
        return lines;
    }

private:
    std::string dir_;
};

}  // namespace vesko::testing
