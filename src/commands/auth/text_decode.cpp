/*
 * Picks a decoder for a body and makes up for bytes that do not fit. decode_body_text looks for a
 * byte-order mark first, then for the label charset_of finds, and sends the bytes either straight
 * to utf8_lossy or through iconv_lossy with the name from iconv_name_for. An encoding iconv
 * refuses is no error: the code falls back to the next choice, in the end to UTF-8. No state is
 * shared between calls.
 */
#include "commands/auth/text_decode.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <utility>

namespace corvessa::commands::auth {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Changes only ASCII letters, so the result does not depend on the locale.
std::string lower_trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    std::string out;
    for (char c : s) out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return out;
}

// Browsers' reading of common labels: the Latin-1 family decodes as windows-1252, the Chinese
// labels as GB18030, and so on. Anything else is handed to iconv by its own name.
std::string iconv_name_for(const std::string& label) {
    // Labels arrive lower-cased from charset_of and are compared exactly, so an entry with a
    // capital letter would never match.
    static const std::pair<std::string_view, std::string_view> kTable[] = {
        {"iso-8859-1", "WINDOWS-1252"},
        {"iso8859-1", "WINDOWS-1252"},
        {"latin1", "WINDOWS-1252"},
        {"l1", "WINDOWS-1252"},
        {"ascii", "WINDOWS-1252"},
        {"us-ascii", "WINDOWS-1252"},
        {"windows-1252", "WINDOWS-1252"},
        {"cp1252", "WINDOWS-1252"},
        {"gbk", "GB18030"},
        {"gb2312", "GB18030"},
        {"x-gbk", "GB18030"},
        {"chinese", "GB18030"},
        {"gb18030", "GB18030"},
        {"big5", "BIG5-HKSCS"},
        {"big5-hkscs", "BIG5-HKSCS"},
        {"shift_jis", "CP932"},
        {"sjis", "CP932"},
        {"windows-31j", "CP932"},
        {"euc-kr", "CP949"},
        {"utf-16", "UTF-16LE"},
        {"utf-16le", "UTF-16LE"},
        {"utf-16be", "UTF-16BE"},
    };
    for (const auto& [from, to] : kTable) {
        if (label == from) return std::string(to);
    }
    return label;
}

bool is_utf8_label(const std::string& label) {
    return label == "utf-8" || label == "utf8" || label == "unicode-1-1-utf-8";
}

// Decodes with iconv, replacing what does not convert. nullopt when iconv does not know the
// encoding.
std::optional<std::string> iconv_lossy(std::string_view bytes, const std::string& encoding) {
    iconv_t cd = ::iconv_open("UTF-8", encoding.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out;
    std::string chunk(4096, '\0');
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    while (in_left > 0) {
        char* o = chunk.data();
        std::size_t o_left = chunk.size();
        const std::size_t rc = ::iconv(cd, &in, &in_left, &o, &o_left);
        // Output is kept before rc is looked at, because iconv may have converted part of the
        // input before it stopped.
        out.append(chunk.data(), chunk.size() - o_left);
        if (rc != static_cast<std::size_t>(-1)) break;
        // The chunk is full, not the input bad: in and in_left already point past what was
        // converted, so the next round goes on with an empty chunk.
        if (errno == E2BIG) continue;
        // An undecodable byte: one replacement character, then go on after it. A sequence cut
        // off at the end of the body is one replacement as well.
        out += kReplacement;
        if (errno == EINVAL) break;
        ++in;
        --in_left;
        ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    // Flush any shift state.
    char* o = chunk.data();
    std::size_t o_left = chunk.size();
    ::iconv(cd, nullptr, nullptr, &o, &o_left);
    out.append(chunk.data(), chunk.size() - o_left);
    ::iconv_close(cd);
    return out;
}

}  // namespace

std::optional<std::string> charset_of(std::string_view content_type) {
    std::size_t pos = content_type.find(';');
    while (pos != std::string_view::npos) {
        std::string_view rest = content_type.substr(pos + 1);
        const std::size_t next = rest.find(';');
        std::string_view param = rest.substr(0, next);
        // next counts from pos + 1, so both are added: in "a/b; x=1; charset=gbk" pos is 3 and
        // next is 4, which gives 8, the second semicolon. It is set before the continue lines,
        // which would otherwise loop forever.
        pos = next == std::string_view::npos ? next : pos + 1 + next;
        const std::size_t eq = param.find('=');
        if (eq == std::string_view::npos) continue;
        if (lower_trim(param.substr(0, eq)) != "charset") continue;
        std::string value = lower_trim(param.substr(eq + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        // An empty charset ends the search; a later charset parameter is not looked at.
        if (value.empty()) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        std::size_t need = 0;
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        // C0 and C1 could only start overlong forms, so they fall to the last branch with F5 to FF
        // and stray continuation bytes.
        if (c >= 0xC2 && c <= 0xDF) {
            need = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            need = 2;
            // The second-byte limits shut out overlong forms after E0 and F0, surrogates after ED
            // and values above U+10FFFF after F4.
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            need = 3;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            out += kReplacement;
            ++i;
            continue;
        }
        // Take the longest valid prefix; a break inside it is one replacement for that prefix.
        std::size_t j = 1;
        for (; j <= need; ++j) {
            if (i + j >= n) break;
            const unsigned char b = p[i + j];
            const unsigned char l = j == 1 ? lo : 0x80, h = j == 1 ? hi : 0xBF;
            if (b < l || b > h) break;
        }
        if (j == need + 1) {
            out.append(bytes.substr(i, need + 1));
            i += need + 1;
        } else {
            out += kReplacement;
            // j is the length of the valid prefix, at least 1, so the loop always advances. For E4
            // BD 41, j stops at 2: one replacement covers E4 BD, and 41 is read next as "A".
            i += j;
        }
    }
    return out;
}

std::string decode_body_text(std::string_view bytes, std::optional<std::string_view> content_type) {
    // A byte-order mark names the encoding itself and is not part of the text.
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") return utf8_lossy(bytes.substr(3));
    if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE") {
        // If iconv cannot open the encoding, control falls through to the Content-Type label with
        // the mark still in bytes.
        if (auto t = iconv_lossy(bytes.substr(2), "UTF-16LE")) return *t;
    }
    if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF") {
        if (auto t = iconv_lossy(bytes.substr(2), "UTF-16BE")) return *t;
    }
    std::optional<std::string> label = content_type ? charset_of(*content_type) : std::nullopt;
    if (!label || is_utf8_label(*label)) return utf8_lossy(bytes);
    if (auto t = iconv_lossy(bytes, iconv_name_for(*label))) return utf8_lossy(*t);
    return utf8_lossy(bytes);
}

}  // namespace corvessa::commands::auth
