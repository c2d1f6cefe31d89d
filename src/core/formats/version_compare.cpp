/*
 * Decides whether one version text is newer than another. Each text is broken into a flat list of
 * numbers and letter runs, and the lists are compared position by position until one differs.
 * Numbers stay decimal strings throughout, so their length sets no limit. The date-style rule is
 * applied to the raw texts before any splitting.
 */
#include "core/formats/version_compare.hpp"

#include "core/formats/text.hpp"

namespace panelora::core {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// "007" becomes "7". A run of zeros alone becomes "0", so that "0" and "00" compare equal.
VersionNumber make_number(std::string_view run) {
    const auto first = run.find_first_not_of('0');
    return {first == std::string_view::npos ? std::string("0") : std::string(run.substr(first))};
}

int compare_numbers(const VersionNumber& a, const VersionNumber& b) {
    // Without leading zeros the longer number is the greater one, so "10" beats "9". At equal
    // length, text order is numeric order.
    if (a.digits.size() != b.digits.size()) {
        return a.digits.size() < b.digits.size() ? -1 : 1;
    }
    return a.digits.compare(b.digits);
}

int compare_texts(std::string_view a, std::string_view b) {
    const int order = a.compare(b);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

// Negative, zero or positive as `a` is smaller than, equal to or greater than `b`.
int compare_parts(const VersionPart& a, const VersionPart& b) {
    const auto* a_number = std::get_if<VersionNumber>(&a);
    const auto* b_number = std::get_if<VersionNumber>(&b);
    if (a_number != nullptr && b_number != nullptr) {
        return compare_numbers(*a_number, *b_number);
    }
    // When a number meets letters, or letters meet letters, both sides are compared as text. ASCII
    // digits sort before letters, so "rc" counts as greater than "10".
    const std::string& a_text = a_number != nullptr ? a_number->digits : std::get<std::string>(a);
    const std::string& b_text = b_number != nullptr ? b_number->digits : std::get<std::string>(b);
    return compare_texts(a_text, b_text);
}

bool starts_with_date_style(std::string_view version) {
    return version.starts_with("2025.") || version.starts_with("2026.");
}

}  // namespace

std::vector<VersionPart> split_version(std::string_view version) {
    const auto first_kept = version.find_first_not_of("vV");
    std::string text(trim(first_kept == std::string_view::npos ? std::string_view{}
                                                               : version.substr(first_kept)));
    for (char& c : text) {
        if (c == '_') {
            c = '.';
        }
    }

    std::vector<VersionPart> parts;
    std::string_view rest = text;
    while (true) {
        const auto dot = rest.find('.');
        std::string_view piece = trim(rest.substr(0, dot));
        // A piece without any other character gives npos, which the minimum turns into the whole
        // length, so "##" becomes empty and adds no part.
        piece.remove_prefix(std::min(piece.find_first_not_of('#'), piece.size()));
        piece = trim(piece);
        for (std::size_t i = 0; i < piece.size();) {
            std::size_t end = i;
            if (is_digit(piece[i])) {
                while (end < piece.size() && is_digit(piece[end])) {
                    ++end;
                }
                parts.emplace_back(make_number(piece.substr(i, end - i)));
            } else if (is_letter(piece[i])) {
                while (end < piece.size() && is_letter(piece[end])) {
                    ++end;
                }
                parts.emplace_back(std::string(piece.substr(i, end - i)));
            } else {
                // Any other character ends a run and is dropped: "1-2" gives the parts 1 and 2,
                // just as "1.2" does.
                end = i + 1;
            }
            i = end;
        }
        if (dot == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(dot + 1);
    }
    return parts;
}

bool is_new_version_available(std::string_view local_ver, std::string_view remote_ver) {
    if (local_ver.empty() || remote_ver.empty()) {
        return false;
    }
    // This works in one direction only: a date-style remote version against a local one of another
    // style goes through the ordinary comparison below.
    if (starts_with_date_style(local_ver) && !starts_with_date_style(remote_ver)) {
        return true;
    }
    const std::vector<VersionPart> local = split_version(local_ver);
    const std::vector<VersionPart> remote = split_version(remote_ver);
    const std::size_t shared = std::min(local.size(), remote.size());
    for (std::size_t i = 0; i < shared; ++i) {
        // The remote part comes first, so a positive order means the remote version is newer. The
        // first difference decides and later parts are not looked at.
        const int order = compare_parts(remote[i], local[i]);
        if (order != 0) {
            return order > 0;
        }
    }
    // Extra parts win whatever they hold: against a local "1.2", both "1.2.0" and "1.2rc" count as
    // newer.
    return remote.size() > local.size();
}

}  // namespace panelora::core
