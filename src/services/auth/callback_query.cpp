/*
 * Decodes the callback's query and masks secret values before logging. parse_callback_query splits
 * the query on '&' and '=' and sends the code, state and error values through percent_decode, and
 * redact_secrets rewrites text for the log.
 */
#include "services/auth/callback_query.h"

#include <QByteArray>
#include <cctype>
#include <cstring>

#include "utf8.h"

namespace zyq::auth {

std::string percent_decode(std::string_view v) {
    // Qt decodes any two characters after '%'; an escape that is not one stays literal here.
    QByteArray escaped;
    escaped.reserve(qsizetype(v.size()));
    for (size_t i = 0; i < v.size(); ++i) {
        // A valid escape needs two hex digits after '%'. Example: "%41" at the end of a
        // three-character string passes, since 2 < 3.
        bool valid = v[i] == '%' && i + 2 < v.size() &&
                     std::isxdigit(static_cast<unsigned char>(v[i + 1])) &&
                     std::isxdigit(static_cast<unsigned char>(v[i + 2]));
        // An invalid '%' is written as "%25", which Qt decodes back to '%'. Example: "50%" becomes
        // "50%25", then "50%".
        if (v[i] == '%' && !valid) escaped += "%25";
        else escaped += v[i];
    }
    std::string out = QByteArray::fromPercentEncoding(escaped).toStdString();
    // Example: "%FF" decodes to a single byte that is not UTF-8, so "%FF" comes back unchanged.
    if (!is_valid_utf8(out)) return std::string(v);
    return out;
}

CallbackQuery parse_callback_query(std::string_view query) {
    CallbackQuery q;
    size_t start = 0;
    // Using <= means an empty query, or one ending in '&', still yields an empty piece, which
    // matches no key.
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string_view::npos) end = query.size();
        std::string_view piece = query.substr(start, end - start);
        size_t eq = piece.find('=');
        std::string_view key = piece.substr(0, eq);
        // A key without '=' gets an empty value, so a bare "state" sets state to an empty string.
        std::string_view value = eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
        if (key == "code") q.code = percent_decode(value);
        else if (key == "state") q.state = percent_decode(value);
        else if (key == "error") q.error = percent_decode(value);
        start = end + 1;
    }
    return q;
}

std::string redact_secrets(std::string_view text) {
    static const char* keys[] = {"code", "state", "code_verifier", "access_token",
                                 "refresh_token", "id_token", "code_challenge"};
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        // Keys match only at the start or right after '?' or '&', so "xcode=1" is left alone.
        bool at_key_start = i == 0 || text[i - 1] == '?' || text[i - 1] == '&';
        bool replaced = false;
        if (at_key_start) {
            for (const char* k : keys) {
                size_t n = std::strlen(k);
                // The '=' must follow the key at once. Example: in "code_verifier=v", "code" is
                // followed by '_', so the longer key matches instead.
                if (text.substr(i, n) == k && i + n < text.size() && text[i + n] == '=') {
                    out.append(text.substr(i, n + 1));
                    out += "[redacted]";
                    i += n + 1;
                    while (i < text.size() && text[i] != '&' && text[i] != ' ' && text[i] != '#') ++i;
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) out += text[i++];
    }
    return out;
}

}  // namespace zyq::auth
