// The two schemes of the main page: the app scheme serves the embedded front end
// ("velkor://app/index.html"), the file scheme serves a local file by its absolute path
// ("velkor-file://localhost/home/u/pic.png", each segment percent-encoded). Requests from any
// other web view are refused.
#include <gio/gunixinputstream.h>

#include <cerrno>
#include <cstring>
#include <cstdio>
#include <string>

#include "platform/assets.h"
#include "platform/served_file.h"
#include "platform/gtk/gtk_app.h"

namespace velkor::platform::gtk {
namespace {

bool from_main_view(GtkApp& app, WebKitURISchemeRequest* request) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  return view && view == app.main_view();
}

void refuse(WebKitURISchemeRequest* request) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "refused");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void finish(WebKitURISchemeRequest* request, GInputStream* stream, gint64 size, const std::string& type, int status,
            bool cross_origin) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  // The page checks a file's size before it reads it (imports refuse big files by their size).
  if (size >= 0) soup_message_headers_append(headers, "Content-Length", std::to_string(size).c_str());
  // The page reads files with fetch(): allow exactly the app origin, never "*".
  if (cross_origin) soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(kAppOrigin).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void finish_bytes(WebKitURISchemeRequest* request, std::string bytes, const std::string& type, int status,
                  bool cross_origin) {
  gsize size = bytes.size();
  auto* copy = static_cast<char*>(g_malloc(size ? size : 1));
  if (size) std::memcpy(copy, bytes.data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_data(copy, static_cast<gssize>(size), g_free);
  finish(request, stream, static_cast<gint64>(size), type, status, cross_origin);
  g_object_unref(stream);
}

void on_app_scheme(WebKitURISchemeRequest* request, gpointer p) {
  auto& app = *static_cast<GtkApp*>(p);
  if (!from_main_view(app, request)) return refuse(request);
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  auto asset = find_asset(path);
  if (!asset) return finish_bytes(request, "not found", "text/plain", 404, false);
  finish_bytes(request, std::move(asset->bytes), asset->content_type, 200, false);
}

void on_file_scheme(WebKitURISchemeRequest* request, gpointer p) {
  auto& app = *static_cast<GtkApp*>(p);
  if (!from_main_view(app, request)) return refuse(request);
  const char* raw = webkit_uri_scheme_request_get_path(request);
  // %2F inside a segment and %00 are refused by the decoder (nullptr).
  gchar* decoded = raw ? g_uri_unescape_string(raw, "/") : nullptr;
  std::string path = decoded ? decoded : "";
  g_free(decoded);
  if (path.empty() || path[0] != '/') return finish_bytes(request, "bad path", "text/plain", 400, true);

  // The path is opened as given (GIO would drop a trailing "/" or "/." first) and the checks are
  // made on the file that was opened.
  ServedFile served = open_served_file(path);
  if (served.status != 200) {
    return finish_bytes(request, served.status == 403 ? "forbidden" : "not found", "text/plain", served.status, true);
  }
  GInputStream* stream = g_unix_input_stream_new(served.fd, TRUE);  // takes the descriptor
  finish(request, stream, served.size, std::string(content_type_for(path)), 200, true);
  g_object_unref(stream);
}

}  // namespace

void register_schemes(GtkApp& app, WebKitWebContext* context) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (std::string_view scheme : {kAppScheme, kFileScheme}) {
    std::string s(scheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, s.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, s.c_str());
  }
  webkit_web_context_register_uri_scheme(context, std::string(kAppScheme).c_str(), on_app_scheme, &app, nullptr);
  webkit_web_context_register_uri_scheme(context, std::string(kFileScheme).c_str(), on_file_scheme, &app, nullptr);
}

}  // namespace velkor::platform::gtk
