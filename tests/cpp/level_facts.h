// The row of tests/level_facts.txt for the level this binary is built for:
// expected values written literally, never taken from the level's settings.
#pragma once
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace level_facts {

// The row whose first column is `level`, by column name; empty when there is none.
inline std::map<std::string, std::string> read(const std::string &level) {
    std::ifstream in(CX_LEVEL_FACTS_FILE);
    std::vector<std::string> columns;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::vector<std::string> row;
        for (std::string w; words >> w;) row.push_back(w);
        if (row.empty()) continue;
        if (row[0] == "#" && row.size() > 1 && row[1] == "level") {
            columns.assign(row.begin() + 1, row.end());
        } else if (row[0] == level && row.size() == columns.size()) {
            std::map<std::string, std::string> facts;
            for (size_t i = 0; i < columns.size(); ++i) facts[columns[i]] = row[i];
            return facts;
        }
    }
    return {};
}

inline const std::map<std::string, std::string> &row() {
    static const std::map<std::string, std::string> facts = read(CX_LEVEL_NAME);
    return facts;
}

// A numeric column (decimal or 0x hex); throws when the row or column is missing.
inline uint64_t number(const char *column) { return std::stoull(row().at(column), nullptr, 0); }

}  // namespace level_facts
