// A small MaxMind DB writer for tests: IPv4 networks mapped to arbitrary record values (a text,
// a list, a map, numbers), which the compact geodata types use and the Perl writer cannot mix
// in one file. 32-bit records, format version 2.0.
#pragma once

#include <arpa/inet.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvessa::mmdb_test {

// Networks stay in the order they were added, and nothing is encoded until bytes() runs. It builds
// a binary tree over the address bits and a data section side by side, then joins them in file
// order: tree, 16 zero bytes, data, marker, metadata.
class MmdbWriter {
public:
    explicit MmdbWriter(std::string database_type) : type_(std::move(database_type)) {}

    // "10.0.1.0/24" -> value.
    void add(const std::string& cidr, const nlohmann::json& value) { networks_.emplace_back(cidr, value); }

    // Starts afresh from networks_ on each call and changes no member, so more networks may be
    // added between calls.
    std::string bytes() const {
        struct Node {
            std::int64_t child[2] = {-1, -1};  // >= 0 node index, -1 empty, <= -2 data offset -(2 + off)
        };
        // The root exists even with no networks; both its records then mean "empty".
        std::vector<Node> nodes(1);
        std::string data;
        for (const auto& [cidr, value] : networks_) {
            const auto slash = cidr.find('/');
            in_addr a{};
            inet_pton(AF_INET, cidr.substr(0, slash).c_str(), &a);
            const std::uint32_t ip = ntohl(a.s_addr);
            const int len = std::stoi(cidr.substr(slash + 1));
            // Taken before encode() appends, so it points at the first byte of this value.
            const std::int64_t offset = static_cast<std::int64_t>(data.size());
            encode(value, data);
            std::size_t n = 0;
            // Bits are taken from the top of the address. A /24 takes 23 inner steps, and its leaf
            // goes in at bit 23.
            for (int bit = 0; bit < len; ++bit) {
                const int b = static_cast<int>((ip >> (31 - bit)) & 1U);
                if (bit == len - 1) {
                    // The shift by 2 keeps offset 0 (stored as -2) apart from -1, which means
                    // empty.
                    nodes[n].child[b] = -(2 + offset);
                } else {
                    if (nodes[n].child[b] < 0) {
                        // push_back may move the nodes, so the parent is indexed again afterwards
                        // instead of being held by reference.
                        nodes.push_back(Node{});
                        nodes[n].child[b] = static_cast<std::int64_t>(nodes.size() - 1);
                    }
                    n = static_cast<std::size_t>(nodes[n].child[b]);
                }
            }
        }
        const auto count = static_cast<std::uint32_t>(nodes.size());
        std::string out;
        for (const Node& node : nodes) {
            for (std::int64_t c : node.child) {
                // A record below count is a node, count itself means "not found", and larger
                // values point into the data. A single /24 makes 24 nodes, so its value at offset
                // 0 gets record 24 + 16 + 0 = 40.
                std::uint32_t rec = c >= 0    ? static_cast<std::uint32_t>(c)
                                    : c == -1 ? count
                                              : count + 16 + static_cast<std::uint32_t>(-c - 2);
                put_be(out, rec, 4);
            }
        }
        // This separator is the 16 added to the data records above; the two must change together.
        out.append(16, '\0');
        out += data;
        out += std::string("\xAB\xCD\xEF", 3) + "MaxMind.com";
        // Metadata map with the types the reader insists on.
        std::string meta;
        // The 9 must match the number of key and value pairs written below, or a reader would stop
        // early or run past the end.
        control(meta, 7, 9);
        key_text(meta, "binary_format_major_version"), uint_typed(meta, 5, 2, 2);
        // Zero takes no payload bytes: the control byte alone carries size 0.
        key_text(meta, "binary_format_minor_version"), uint_typed(meta, 5, 0, 2);
        key_text(meta, "build_epoch"), uint_typed(meta, 9, 1700000000, 8);
        key_text(meta, "database_type"), key_text(meta, type_);
        key_text(meta, "description"), control(meta, 7, 0);
        key_text(meta, "ip_version"), uint_typed(meta, 5, 4, 2);
        key_text(meta, "languages"), control(meta, 11, 0);
        key_text(meta, "node_count"), uint_typed(meta, 6, count, 4);
        key_text(meta, "record_size"), uint_typed(meta, 5, 32, 2);
        out += meta;
        return out;
    }

    void write(const std::filesystem::path& p) const {
        std::filesystem::create_directories(p.parent_path());
        std::ofstream f(p, std::ios::binary | std::ios::trunc);
        f << bytes();
    }

private:
    static void put_be(std::string& out, std::uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
    // Types above 7 do not fit the three type bits, so those hold 0 and a second byte holds type -
    // 7: an array (11) gives 0, then 4. Longer sizes follow after that byte: 40 is stored as 29
    // plus one byte 11, and 300 as 30 plus two bytes holding 15.
    static void control(std::string& out, int type, std::size_t size) {
        const int t = type <= 7 ? type : 0;
        std::string ext;
        std::uint8_t size_bits;
        if (size < 29) {
            size_bits = static_cast<std::uint8_t>(size);
        } else if (size < 285) {
            size_bits = 29;
            put_be(ext, size - 29, 1);
        } else {
            size_bits = 30;
            put_be(ext, size - 285, 2);
        }
        out.push_back(static_cast<char>((t << 5) | size_bits));
        if (type > 7) out.push_back(static_cast<char>(type - 7));
        out += ext;
    }
    static void key_text(std::string& out, const std::string& s) {
        control(out, 2, s.size());
        out += s;
    }
    // Leading zero bytes are dropped, so 24 takes one byte and 1700000000 takes four.
    static void uint_typed(std::string& out, int type, std::uint64_t v, int max_bytes) {
        int n = 0;
        for (std::uint64_t x = v; x != 0 && n < max_bytes; x >>= 8) ++n;
        control(out, type, static_cast<std::size_t>(n));
        put_be(out, v, n);
    }
    static void encode(const nlohmann::json& v, std::string& out) {
        if (v.is_string()) {
            key_text(out, v.get<std::string>());
        } else if (v.is_object()) {
            control(out, 7, v.size());
            for (const auto& [k, child] : v.items()) {
                key_text(out, k);
                encode(child, out);
            }
        } else if (v.is_array()) {
            control(out, 11, v.size());
            for (const auto& child : v) encode(child, out);
        } else if (v.is_boolean()) {
            // The size bits hold the boolean itself; no payload follows.
            control(out, 14, v.get<bool>() ? 1 : 0);
        } else if (v.is_number_unsigned()) {
            uint_typed(out, 6, v.get<std::uint64_t>(), 4);
        } else {
            // A json value made from a plain int is signed, so it lands here and gets the same
            // type as the unsigned branch.
            uint_typed(out, 6, static_cast<std::uint64_t>(v.get<std::int64_t>()), 4);
        }
    }

    std::string type_;
    std::vector<std::pair<std::string, nlohmann::json>> networks_;
};

}  // namespace corvessa::mmdb_test
