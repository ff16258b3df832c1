/*
 * Answers every tarvex request WebKit makes, from the app folder when one could be opened.
 * registerAppScheme builds one AppScheme, hands it to WebKit as the handler's data and marks the
 * scheme secure and CORS-enabled. onRequest checks the method and uses appPathOf to check the
 * host. It maps the path with relativePathOf, opens it with AppFolder::open and streams it through
 * respond, and each refusal along that chain ends in respondNotFound. respond puts the same
 * security headers on every answer, error pages included.
 */
#include "app_scheme.h"

#include <gio/gunixinputstream.h>
#include <libsoup/soup.h>

#include <cstdio>
#include <memory>
#include <optional>

#include "app_files.h"

namespace webhelper {
namespace {

// Shared by every request through the handler's data pointer; WebKit's destroy notify deletes it.
struct AppScheme {
  std::unique_ptr<app::AppFolder> folder;  // null: none to serve from
  std::string policy;
};

// Escapes the characters that can start markup or end an attribute, so an address echoed in the
// 404 page stays plain text.
std::string escapedHtml(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&#39;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

void respond(WebKitURISchemeRequest* request, const AppScheme& scheme,
             unsigned status, const char* reason, GInputStream* body,
             long long size, const std::string& type) {
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(body, size);
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers =
      soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy",
                              scheme.policy.c_str());
  // Content-Type is set both on the response and among the headers, and nosniff holds the browser
  // to that declared type.
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes it
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void respondWithText(WebKitURISchemeRequest* request, const AppScheme& scheme,
                     unsigned status, const char* reason,
                     const std::string& html) {
  GBytes* bytes = g_bytes_new(html.data(), html.size());
  GInputStream* body = g_memory_input_stream_new_from_bytes(bytes);
  // The memory stream holds its own reference to the bytes, so this one can be dropped at once.
  g_bytes_unref(bytes);
  respond(request, scheme, status, reason, body,
          static_cast<long long>(html.size()), "text/html");
  g_object_unref(body);
}

void respondNotFound(WebKitURISchemeRequest* request, const AppScheme& scheme,
                     const char* address) {
  respondWithText(request, scheme, 404, "Not Found",
                  "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
                  "<title>Not found</title></head><body><h1>Not found</h1><p>" +
                      escapedHtml(address ? address : "") +
                      " is not part of this application.</p></body></html>\n");
}

// The path of `address` as it was written (still percent-encoded), when it
// is an address of the app's own origin.
std::optional<std::string> appPathOf(const char* address) {
  // G_URI_FLAGS_ENCODED leaves the path percent-encoded, so relativePathOf decodes it exactly
  // once.
  GUri* parsed = g_uri_parse(address, G_URI_FLAGS_ENCODED, nullptr);
  if (!parsed) return std::nullopt;
  std::optional<std::string> path;
  const char* host = g_uri_get_host(parsed);
  // The host is compared case-insensitively; an explicit port or user info makes the address
  // foreign, which yields nothing and so a 404.
  if (host && g_ascii_strcasecmp(host, app::kHost) == 0 &&
      g_uri_get_port(parsed) == -1 && !g_uri_get_userinfo(parsed)) {
    path = g_uri_get_path(parsed);
  }
  g_uri_unref(parsed);
  return path;
}

void onRequest(WebKitURISchemeRequest* request, void* data) {
  const auto& scheme = *static_cast<const AppScheme*>(data);
  const char* address = webkit_uri_scheme_request_get_uri(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // A request with no method is let through as if it were GET.
  if (method && g_strcmp0(method, "GET") != 0 &&
      g_strcmp0(method, "HEAD") != 0) {
    respondWithText(request, scheme, 405, "Method Not Allowed",
                    "<!DOCTYPE html>\n<title>Method not allowed</title>\n");
    return;
  }
  const auto path = address ? appPathOf(address) : std::nullopt;
  const auto relative = path ? app::relativePathOf(*path) : std::nullopt;
  // Each step runs only when the one before it succeeded, so a missing folder, a refused address
  // and an unopenable file all lead to the same 404.
  const auto file = (relative && scheme.folder) ? scheme.folder->open(*relative)
                                                : std::nullopt;
  if (!file) {
    respondNotFound(request, scheme, address);
    return;
  }
  // TRUE makes the stream close the descriptor when it is finalized, taking ownership of fd from
  // OpenedFile.
  GInputStream* body = g_unix_input_stream_new(file->fd, TRUE);
  // The type comes from the resolved relative path, so "/docs/" is served as text/html from its
  // index.html.
  respond(request, scheme, 200, "OK", body, file->size,
          app::mimeTypeOf(*relative));
  g_object_unref(body);
}

}  // namespace

void registerAppScheme(WebKitWebContext* context, const std::string& folder,
                       const std::string& policy) {
  auto scheme = std::make_unique<AppScheme>();
  scheme->policy = policy.empty() ? app::kDefaultContentSecurityPolicy : policy;
  if (!folder.empty()) {
    // A folder that cannot be opened is reported and leaves folder null, so the scheme is still
    // registered and answers 404.
    try {
      scheme->folder = std::make_unique<app::AppFolder>(folder);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "tarvex-web-helper: %s; %s://%s/ serves nothing\n",
                   error.what(), app::kScheme, app::kHost);
    }
  }
  // Ownership of the AppScheme passes to WebKit, which calls the lambda to delete it when the
  // registration goes away.
  webkit_web_context_register_uri_scheme(
      context, app::kScheme, &onRequest, scheme.release(),
      [](void* data) { delete static_cast<AppScheme*>(data); });
  WebKitSecurityManager* security =
      webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, app::kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                              app::kScheme);
}

}  // namespace webhelper
