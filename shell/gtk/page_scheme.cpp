/*
 * Answers requests for the program's own URI scheme from the page files embedded in the
 * executable. onPageRequest() checks the address and looks up the file, and answer() builds the
 * response for both a hit and a 404. Every response therefore carries the same cache and content
 * security headers.
 */
#include "page_scheme.h"

#include <string>
#include <string_view>

#include "content_policy.h"
#include "gobject_ptr.h"
#include "page_files.h"
#include "url_policy.h"

namespace zorvane::gtk {
namespace {

// These types get a charset in the header: "text/html" is sent as "text/html; charset=utf-8",
// while "image/png" stays as it is.
bool isTextType(std::string_view type) {
  return type.starts_with("text/") || type == "application/json" || type == "image/svg+xml";
}

void answer(WebKitURISchemeRequest* request, int status, const char* reason, std::string_view type,
            std::string_view bytes) {
  // The page files are static data inside the executable: no copy, no free.
  auto stream = adopt(g_memory_input_stream_new_from_data(
      bytes.data(), static_cast<gssize>(bytes.size()), nullptr));
  auto response =
      adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(bytes.size())));
  webkit_uri_scheme_response_set_status(response.get(), status, reason);
  // A string_view need not end in a null byte, which the C call requires, hence the copy.
  const std::string mediaType(type);
  webkit_uri_scheme_response_set_content_type(response.get(), mediaType.c_str());

  // fetch() sees only real headers, not the content type above.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  const std::string headerValue = isTextType(type) ? mediaType + "; charset=utf-8" : mediaType;
  soup_message_headers_append(headers, "Content-Type", headerValue.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  const std::string policy = std::string(kContentSecurityPolicy) + std::string(kFrameAncestors);
  soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership

  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void onPageRequest(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // The whole address is checked first, since the path alone does not say which host was asked
  // for.
  if (uri && isInternalUrl(uri)) {
    if (auto file = findPageFile(path ? path : "")) {
      answer(request, 200, "OK", mediaTypeFor(file->path), file->bytes);
      return;
    }
  }
  // The stream reads the body in place after this function has returned, so the text must have
  // static lifetime.
  static constexpr std::string_view kNotFound = "Not Found";
  answer(request, 404, "Not Found", "text/plain", kNotFound);
}

}  // namespace

void registerPageScheme(WebKitWebContext* context) {
  const std::string scheme(kScheme);
  // No user data is needed because the handler reads only static page files.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), onPageRequest, nullptr, nullptr);
}

}  // namespace zorvane::gtk
