#include "platform/linux/x11_keys.hpp"

#include <gtest/gtest.h>

#define XK_MISCELLANY
#define XK_LATIN1
#define XK_XKB_KEYS
#include <X11/XF86keysym.h>
#include <X11/keysym.h>

namespace tembrel::platform::x11 {
namespace {

TEST(X11Keys, KeySymbolsMapToTheirVirtualKeys) {
  struct Case {
    std::uint32_t keysym;
    std::uint8_t vk;
  };
  const Case cases[] = {
      {XK_a, 0x41},          {XK_Z, 0x5A},         {XK_0, 0x30},         {XK_9, 0x39},
      {XK_BackSpace, 0x08},  {XK_Tab, 0x09},       {XK_Return, 0x0D},    {XK_KP_Enter, 0x0D},
      {XK_Caps_Lock, 0x14},  {XK_Escape, 0x1B},    {XK_space, 0x20},     {XK_Prior, 0x21},
      {XK_Down, 0x28},       {XK_KP_Insert, 0x2D}, {XK_Delete, 0x2E},    {XK_Super_L, 0x5B},
      {XK_Super_R, 0x5C},    {XK_KP_0, 0x60},      {XK_KP_9, 0x69},      {XK_KP_Multiply, 0x6A},
      {XK_KP_Add, 0x6B},     {XK_KP_Separator, 0x6C}, {XK_KP_Subtract, 0x6D}, {XK_KP_Decimal, 0x6E},
      {XK_KP_Divide, 0x6F},  {XK_F1, 0x70},        {XK_F20, 0x83},       {XK_F24, 0x87},
      {XK_KP_Equal, 0x92},   {XK_Shift_L, 0xA0},   {XK_Shift_R, 0xA1},   {XK_Control_L, 0xA2},
      {XK_Control_R, 0xA3},  {XK_Alt_L, 0xA4},     {XK_ISO_Level3_Shift, 0xA5}, {XK_semicolon, 0xBA},
      {XK_equal, 0xBB},      {XK_comma, 0xBC},     {XK_minus, 0xBD},     {XK_period, 0xBE},
      {XK_slash, 0xBF},      {XK_grave, 0xC0},     {XK_bracketleft, 0xDB}, {XK_backslash, 0xDC},
      {XK_bracketright, 0xDD}, {XK_apostrophe, 0xDE}, {XK_less, 0xE2},    {XK_Num_Lock, 0x90},
      {XK_Print, 0x2C},      {XK_Scroll_Lock, 0x91}, {XK_Menu, 0x5D},    {XF86XK_AudioMute, 0xAD},
      {XF86XK_AudioPlay, 0xB3}, {0, 0},            {XK_dead_acute, 0},   {XF86XK_PowerOff, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(virtual_key_of_keysym(c.keysym), c.vk) << std::hex << c.keysym;
}

}  // namespace
}  // namespace tembrel::platform::x11
