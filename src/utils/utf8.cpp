/*
 * Checks and repairs UTF-8, maps letter case and brings host names into ASCII form.
 * sequence_length decides what is well-formed; is_valid and lossy walk the bytes with it, and case
 * mapping and host conversion ask is_valid before handing text to GLib or libidn2. ASCII letters
 * are handled here by range checks.
 */
#include "utils/utf8.h"

#include <glib.h>
#include <idn2.h>

#include <cstddef>
#include <cstdint>

namespace corvessa::utils::utf8 {

namespace {

// Length of the well-formed sequence starting at `i`, or 0 when it is ill-formed. On failure
// `prefix` is the length of its maximal valid beginning (at least 1), the part that one
// replacement character stands for.
std::size_t sequence_length(std::string_view s, std::size_t i, std::size_t* prefix = nullptr) {
    const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    const std::uint8_t c = b(i);
    if (prefix != nullptr) *prefix = 1;
    if (c < 0x80) return 1;
    std::size_t len = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    // 0xC0 and 0xC1 could only begin overlong forms, so two-byte sequences start at 0xC2.
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0)
            lo = 0xA0;  // no overlongs
        else if (c == 0xED)
            hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0)
            lo = 0x90;
        else if (c == 0xF4)
            hi = 0x8F;  // nothing past U+10FFFF
    } else {
        return 0;
    }
    for (std::size_t k = 1; k < len; ++k) {
        // A sequence cut off by the end of the text is ill-formed.
        if (i + k >= s.size()) return 0;
        const std::uint8_t d = b(i + k);
        const bool good = k == 1 ? (d >= lo && d <= hi) : (d & 0xC0) == 0x80;
        if (!good) return 0;
        // For E2 82 41 the prefix reaches 2, so lossy writes one replacement character for E2 82
        // and resumes at 41.
        if (prefix != nullptr) *prefix = k + 1;
    }
    return len;
}

}  // namespace

bool is_valid(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = sequence_length(bytes, i);
        // Must be tested before advancing: adding 0 would repeat this position forever.
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t prefix = 1;
        const std::size_t n = sequence_length(bytes, i, &prefix);
        if (n != 0) {
            out.append(bytes.substr(i, n));
            i += n;
            continue;
        }
        out.append("\xEF\xBF\xBD");
        // The prefix is at least 1, so the loop moves on after each bad byte.
        i += prefix;
    }
    return out;
}

namespace {

// ASCII by table, runs of other well-formed characters through GLib's full mapping.
std::string map_case(std::string_view text, bool upper) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (upper)
                out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c));
            else
                out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c));
            ++i;
            continue;
        }
        // The run ends at an ASCII byte, which is never part of a multi-byte sequence, so no
        // character is split.
        std::size_t j = i;
        while (j < text.size() && static_cast<unsigned char>(text[j]) >= 0x80) ++j;
        const std::string_view run = text.substr(i, j - i);
        // GLib's case functions need valid UTF-8; a run with an ill-formed byte is copied through
        // unmapped.
        if (is_valid(run)) {
            const auto n = static_cast<gssize>(run.size());
            gchar* mapped = upper ? g_utf8_strup(run.data(), n) : g_utf8_strdown(run.data(), n);
            // The mapped text may differ in length, as "ß" becomes "SS" in upper case. GLib
            // allocates it, hence the g_free.
            out.append(mapped);
            g_free(mapped);
        } else {
            out.append(run);
        }
        i = j;
    }
    return out;
}

}  // namespace

std::string to_upper(std::string_view text) {
    return map_case(text, true);
}

std::optional<std::string> hostname_to_ascii(std::string_view host) {
    std::string out(host);
    bool ascii = true;
    // A zero byte counts as non-ASCII here to send the host into the branch below, which refuses
    // it; libidn2 takes a C string and would stop at that byte.
    for (unsigned char c : out) ascii = ascii && c < 0x80 && c != 0;
    if (!ascii) {
        // UTS #46 non-transitional mapping, as browsers map a URL's host ("ß" stays "ß").
        if (!is_valid(host) || out.find('\0') != std::string::npos) return std::nullopt;
        char* converted = nullptr;
        if (idn2_to_ascii_8z(out.c_str(), &converted, IDN2_NONTRANSITIONAL) != IDN2_OK ||
            converted == nullptr)
            return std::nullopt;
        out = converted;
        idn2_free(converted);
    }
    // Needed for plain ASCII hosts, which skip the conversion: "Example.COM" becomes
    // "example.com".
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');  // never the locale's rules
    }
    return out;
}

std::string to_lower(std::string_view text) {
    return map_case(text, false);
}

bool is_alnum(char32_t code_point) {
    if (code_point < 0x80) {
        const auto c = static_cast<unsigned char>(code_point);
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    }
    // Beyond ASCII, GLib's Unicode tables decide, so letters and digits of other scripts count
    // too.
    return g_unichar_isalnum(static_cast<gunichar>(code_point)) != 0;
}

}  // namespace corvessa::utils::utf8
