#include "event_text.h"

#include <cstdio>
#include <utility>
#include <vector>

namespace tarvexctl {
namespace {

using Envelope = cefclient_messages::windowMessage;

// One field of an event: its name and its value, already as JSON.
using Field = std::pair<std::string, std::string>;
struct Part {
  std::string kind;
  std::vector<Field> fields;
};

std::string number(long long value) { return std::to_string(value); }
std::string flag(bool value) { return value ? "true" : "false"; }

template <class Rectangle>
std::vector<Field> rectangle(const Rectangle& r) {
  return {{"x", number(r.x())},
          {"y", number(r.y())},
          {"width", number(r.width())},
          {"height", number(r.height())}};
}

std::vector<Part> partsOf(const Envelope& e) {
  std::vector<Part> parts;
  if (e.has_title())
    parts.push_back({"setTitle", {{"title", jsonString(e.title().title())}}});
  if (e.has_newwindowinfo()) {
    parts.push_back({"newWindow",
                     {{"url", jsonString(e.newwindowinfo().text1())},
                      {"request", jsonString(e.newwindowinfo().text5())}}});
  }
  if (e.has_command()) {
    parts.push_back(
        {"setCommand", {{"command", jsonString(e.command().command())}}});
  }
  if (e.has_javascriptreturninfo()) {
    parts.push_back(
        {"javascriptReturn",
         {{"flag", flag(e.javascriptreturninfo().flag())},
          {"result", jsonString(e.javascriptreturninfo().result())}}});
  }
  if (e.has_popupwindowinfo()) {
    parts.push_back({"popUpWindow",
                     {{"url", jsonString(e.popupwindowinfo().text1())},
                      {"target", jsonString(e.popupwindowinfo().text2())},
                      {"userGesture", flag(e.popupwindowinfo().flag())}}});
  }
  if (e.has_getpositioninfo()) {
    parts.push_back({"getPosition", rectangle(e.getpositioninfo())});
  }
  if (e.has_renderprocessexitinfo()) {
    parts.push_back({"renderProcessExit",
                     {{"status", number(e.renderprocessexitinfo().status())}}});
  }
  if (e.has_screenshotinfo()) {
    parts.push_back({"ScreenShot",
                     {{"file", jsonString(e.screenshotinfo().text())},
                      {"width", number(e.screenshotinfo().value1())},
                      {"height", number(e.screenshotinfo().value2())}}});
  }
  if (e.has_updateurlinfo()) {
    parts.push_back(
        {"UpdateURL", {{"url", jsonString(e.updateurlinfo().url())}}});
  }
  if (e.has_pdfeventinfo()) {
    parts.push_back({"pdfEvent", {{"written", flag(e.pdfeventinfo().flag())}}});
  }
  if (e.has_getouterpositioninfo()) {
    parts.push_back({"getOuterPosition", rectangle(e.getouterpositioninfo())});
  }
  if (e.has_download()) {
    parts.push_back({"setDownload",
                     {{"url", jsonString(e.download().text1())},
                      {"file", jsonString(e.download().text2())}}});
  }
  if (e.has_allowcertificateinfo()) {
    parts.push_back({"AllowCertificate",
                     {{"text", jsonString(e.allowcertificateinfo().text())}}});
  }
  if (e.has_proxyauthinfo()) {
    // The second text is a password when a client answers: never shown.
    parts.push_back(
        {"proxyAuth", {{"text", jsonString(e.proxyauthinfo().text1())}}});
  }
  if (e.droppedfiles_size() > 0) {
    std::string files = "[";
    for (const auto& dropped : e.droppedfiles()) {
      files += (files.size() > 1 ? ", " : "") + jsonString(dropped.file());
    }
    parts.push_back({"droppedFiles", {{"files", files + "]"}}});
  }
  return parts;
}

}  // namespace

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7f) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string eventLine(const Envelope& event) {
  std::string line = jsonString(event.windowid());
  for (const Part& part : partsOf(event)) {
    line += " " + part.kind;
    for (const auto& [name, value] : part.fields)
      line += " " + name + "=" + value;
  }
  return line;
}

std::string eventJson(const Envelope& event) {
  std::string json = "{\"windowId\": " + jsonString(event.windowid());
  for (const Part& part : partsOf(event)) {
    json += ", \"" + part.kind + "\": {";
    std::string separator;
    for (const auto& [name, value] : part.fields) {
      json += separator + "\"" + name + "\": " + value;
      separator = ", ";
    }
    json += "}";
  }
  return json + "}";
}

}  // namespace tarvexctl
