/*
 * Builds the HTML page the browser shows at the end of a sign-in, and callback_response_text wraps
 * it in a complete HTTP/1.1 reply.
 */
#include "services/auth/callback_page.h"

namespace zyq::auth {

std::string callback_page_html(bool success, std::string_view message) {
    // Success and failure each get their own colour and icon.
    const char* colour = success ? "#22c55e" : "#ef4444";
    const char* icon = success ? "\u2713" : "\u2717";
    std::string escaped;
    // The five HTML-special characters are escaped, so message text cannot add markup. Example:
    // "a<b" becomes "a&lt;b".
    for (char c : message) {
        switch (c) {
            case '&': escaped += "&amp;"; break;
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            case '"': escaped += "&quot;"; break;
            case '\'': escaped += "&#39;"; break;
            default: escaped += c;
        }
    }
    std::string page;
    page += "<!DOCTYPE html>\n<html>\n<head>\n<title>ZYQ Authentication</title>\n<style>\n";
    page +=
        "body { font-family: -apple-system, BlinkMacSystemFont, 'Segoe UI', Roboto, sans-serif; "
        "display: flex; justify-content: center; align-items: center; height: 100vh; margin: 0; "
        "background: #1f2937; color: white; }\n";
    page +=
        ".container { text-align: center; padding: 2rem; background: #374151; border-radius: 1rem; "
        "box-shadow: 0 10px 40px rgba(0,0,0,0.3); }\n";
    page += ".icon { font-size: 4rem; margin-bottom: 1rem; }\n";
    page += std::string("h1 { color: ") + colour + "; margin: 0 0 1rem 0; }\n";
    page += "p { color: #9ca3af; margin: 0; }\n";
    page += "</style>\n</head>\n<body>\n<div class=\"container\">\n";
    page += std::string("<div class=\"icon\">") + icon + "</div>\n";
    page += "<h1>" + escaped + "</h1>\n";
    page += "<p>You can close this window.</p>\n</div>\n</body>\n</html>\n";
    return page;
}

std::string callback_response_text(bool success, std::string_view message) {
    std::string page = callback_page_html(success, message);
    // 200 for success, 400 for every failure or refusal page.
    std::string out = success ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 400 Bad Request\r\n";
    out += "Content-Type: text/html; charset=utf-8\r\n";
    // std::string::size counts bytes, so the multi-byte icon is counted correctly.
    out += "Content-Length: " + std::to_string(page.size()) + "\r\n";
    // Matches the listener, which shuts down its side after the page.
    out += "Connection: close\r\n\r\n";
    out += page;
    return out;
}

}  // namespace zyq::auth
