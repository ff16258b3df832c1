// Envelopes as a client builds them, for the tests of the command rules:
// complete (every required field present) unless a test takes one away.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "cefclient_messages.pb.h"

namespace rulestests {

using Envelope = cefclient_messages::windowMessage;

inline Envelope addressed(const std::string& windowId) {
  Envelope message;
  message.set_windowid(windowId);
  return message;
}

inline Envelope withCommand(const std::string& windowId,
                            const std::string& command) {
  Envelope message = addressed(windowId);
  message.mutable_command()->set_command(command);
  return message;
}

// A newWindow as tarvexctl sends it, under the request id `requestId`.
inline Envelope openRequest(const std::string& requestId,
                            const std::string& address, int x = 100,
                            int y = 100, int width = 800, int height = 600) {
  Envelope message = addressed(requestId);
  auto* info = message.mutable_newwindowinfo();
  info->set_text1(address);
  info->set_value1(x);
  info->set_value2(y);
  info->set_value3(width);
  info->set_value4(height);
  info->set_value5(0);
  info->set_flag1(true);
  info->set_text2("Plots");
  info->set_text3("");
  info->set_flag2(false);
  info->set_text4("");
  info->set_text5("");
  return message;
}

template <class Rectangle>
void setRectangle(Rectangle* r, int x, int y, int width, int height) {
  r->set_x(x);
  r->set_y(y);
  r->set_width(width);
  r->set_height(height);
  r->set_flag(false);
  r->set_value64(0);
}

template <class Size>
void setSize(Size* s, int width, int height) {
  s->set_width(width);
  s->set_height(height);
}

// `message` as a client reads it back: serialised, parsed with the
// initialisation test, and unchanged.
inline Envelope decoded(const Envelope& message) {
  Envelope copy;
  EXPECT_TRUE(copy.ParseFromString(message.SerializeAsString()))
      << "does not decode as an initialised envelope";
  EXPECT_EQ(copy.SerializeAsString(), message.SerializeAsString());
  return copy;
}

}  // namespace rulestests
