#include "platform/linux/x11_keys.hpp"

#define XK_MISCELLANY
#define XK_LATIN1
#define XK_XKB_KEYS
#include <X11/keysym.h>
#include <X11/XF86keysym.h>

namespace tembrel::platform::x11 {

std::uint8_t virtual_key_of_keysym(std::uint32_t s) {
  if (s >= XK_a && s <= XK_z) return static_cast<std::uint8_t>(0x41 + (s - XK_a));
  if (s >= XK_A && s <= XK_Z) return static_cast<std::uint8_t>(0x41 + (s - XK_A));
  if (s >= XK_0 && s <= XK_9) return static_cast<std::uint8_t>(0x30 + (s - XK_0));
  if (s >= XK_KP_0 && s <= XK_KP_9) return static_cast<std::uint8_t>(0x60 + (s - XK_KP_0));
  if (s >= XK_F1 && s <= XK_F24) return static_cast<std::uint8_t>(0x70 + (s - XK_F1));
  switch (s) {
    case XK_BackSpace: return 0x08;
    case XK_Tab: case XK_ISO_Left_Tab: return 0x09;
    case XK_Clear: case XK_KP_Begin: return 0x0C;
    case XK_Return: case XK_KP_Enter: return 0x0D;
    case XK_Pause: return 0x13;
    case XK_Caps_Lock: return 0x14;
    case XK_Escape: return 0x1B;
    case XK_space: case XK_KP_Space: return 0x20;
    case XK_Prior: case XK_KP_Prior: return 0x21;
    case XK_Next: case XK_KP_Next: return 0x22;
    case XK_End: case XK_KP_End: return 0x23;
    case XK_Home: case XK_KP_Home: return 0x24;
    case XK_Left: case XK_KP_Left: return 0x25;
    case XK_Up: case XK_KP_Up: return 0x26;
    case XK_Right: case XK_KP_Right: return 0x27;
    case XK_Down: case XK_KP_Down: return 0x28;
    case XK_Select: return 0x29;
    case XK_Print: return 0x2C;
    case XK_Insert: case XK_KP_Insert: return 0x2D;
    case XK_Delete: case XK_KP_Delete: return 0x2E;
    case XK_Help: return 0x2F;
    case XK_Super_L: case XK_Meta_L: return 0x5B;
    case XK_Super_R: case XK_Meta_R: return 0x5C;
    case XK_Menu: return 0x5D;
    case XK_KP_Multiply: return 0x6A;
    case XK_KP_Add: return 0x6B;
    case XK_KP_Separator: return 0x6C;
    case XK_KP_Subtract: return 0x6D;
    case XK_KP_Decimal: return 0x6E;
    case XK_KP_Divide: return 0x6F;
    case XK_Num_Lock: return 0x90;
    case XK_Scroll_Lock: return 0x91;
    case XK_KP_Equal: return 0x92;
    case XK_Shift_L: return 0xA0;
    case XK_Shift_R: return 0xA1;
    case XK_Control_L: return 0xA2;
    case XK_Control_R: return 0xA3;
    case XK_Alt_L: return 0xA4;
    case XK_Alt_R: case XK_ISO_Level3_Shift: case XK_Mode_switch: return 0xA5;
    case XF86XK_AudioMute: return 0xAD;
    case XF86XK_AudioLowerVolume: return 0xAE;
    case XF86XK_AudioRaiseVolume: return 0xAF;
    case XF86XK_AudioNext: return 0xB0;
    case XF86XK_AudioPrev: return 0xB1;
    case XF86XK_AudioStop: return 0xB2;
    case XF86XK_AudioPlay: return 0xB3;
    case XK_semicolon: case XK_colon: return 0xBA;
    case XK_equal: case XK_plus: return 0xBB;
    case XK_comma: return 0xBC;
    case XK_less: case XK_greater: return 0xE2;  // the extra key of ISO keyboards
    case XK_minus: case XK_underscore: return 0xBD;
    case XK_period: return 0xBE;
    case XK_slash: case XK_question: return 0xBF;
    case XK_grave: case XK_asciitilde: return 0xC0;
    case XK_bracketleft: case XK_braceleft: return 0xDB;
    case XK_backslash: case XK_bar: return 0xDC;
    case XK_bracketright: case XK_braceright: return 0xDD;
    case XK_apostrophe: case XK_quotedbl: return 0xDE;
    default: return 0;
  }
}

}  // namespace tembrel::platform::x11
