// The shared codec vectors: vectors.tsv lists one member a line (name, method, compressed
// and original size, CRC-16 in hex, notes); NAME.lzw or NAME.win holds the member and
// NAME.out the bytes it must decode to. KORVANEX_VECTORS_DIR names their folder.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace kvx::test {

struct VectorRow {
    std::string name;
    std::string method;  // "lzw" or "window"
    size_t compressed_size = 0;
    size_t original_size = 0;
    uint16_t crc = 0;
};

// The rows of vectors.tsv, all of them or those of one method.
inline std::vector<VectorRow> ReadVectorTable(std::string_view method = {}) {
    std::ifstream tsv(std::string(KORVANEX_VECTORS_DIR) + "/vectors.tsv");
    std::vector<VectorRow> rows;
    std::string line;
    std::getline(tsv, line);  // column names
    while (std::getline(tsv, line)) {
        std::istringstream fields(line);
        VectorRow row;
        std::string compressed, original, crc;
        std::getline(fields, row.name, '\t');
        std::getline(fields, row.method, '\t');
        std::getline(fields, compressed, '\t');
        std::getline(fields, original, '\t');
        std::getline(fields, crc, '\t');
        if (!method.empty() && row.method != method) continue;
        row.compressed_size = std::stoul(compressed);
        row.original_size = std::stoul(original);
        row.crc = static_cast<uint16_t>(std::stoul(crc, nullptr, 16));
        rows.push_back(std::move(row));
    }
    return rows;
}

// A file of the vectors' folder, whole.
inline std::vector<uint8_t> ReadVectorFile(const std::string& file_name) {
    std::ifstream in(std::string(KORVANEX_VECTORS_DIR) + "/" + file_name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
}

// The member file of a row: NAME.lzw or NAME.win.
inline std::string MemberFileName(const VectorRow& row) {
    return row.name + (row.method == "lzw" ? ".lzw" : ".win");
}

}  // namespace kvx::test
