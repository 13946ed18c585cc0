// The keys a terminal sends as escape sequences, in the xterm, SS3 and Linux console forms and
// with modifiers, each written out by hand with the PC scan code it stands for: the table that
// the key decoder's own (portable/key_decoder.cpp) is held to, by the tests and the fuzz target.
#pragma once

#include <cstdint>

#include "platform/portable/pc_keys.h"

// The keys sent as escape sequences, written out with their PC scan codes.
struct sequence_key {
    const char* sent;
    std::uint8_t scan;
};
inline constexpr sequence_key sequence_keys[] = {
    {"\x1b[A", pc_key::up},           {"\x1b[B", pc_key::down},    {"\x1b[C", pc_key::right},
    {"\x1b[D", pc_key::left},         {"\x1b[H", pc_key::home},    {"\x1b[F", pc_key::end},
    {"\x1bOA", pc_key::up},           {"\x1bOB", pc_key::down},    {"\x1bOC", pc_key::right},
    {"\x1bOD", pc_key::left},         {"\x1bOH", pc_key::home},    {"\x1bOF", pc_key::end},
    {"\x1bOP", pc_key::f1},           {"\x1bOQ", pc_key::f2},      {"\x1bOR", pc_key::f3},
    {"\x1bOS", pc_key::f4},           {"\x1b[1~", pc_key::home},   {"\x1b[2~", pc_key::insert},
    {"\x1b[3~", pc_key::del},         {"\x1b[4~", pc_key::end},    {"\x1b[5~", pc_key::page_up},
    {"\x1b[6~", pc_key::page_down},   {"\x1b[7~", pc_key::home},   {"\x1b[8~", pc_key::end},
    {"\x1b[11~", pc_key::f1},         {"\x1b[12~", pc_key::f2},    {"\x1b[13~", pc_key::f3},
    {"\x1b[14~", pc_key::f4},         {"\x1b[15~", pc_key::f5},    {"\x1b[17~", pc_key::f6},
    {"\x1b[18~", pc_key::f7},         {"\x1b[19~", pc_key::f8},    {"\x1b[20~", pc_key::f9},
    {"\x1b[21~", pc_key::f10},        {"\x1b[23~", pc_key::f11},   {"\x1b[24~", pc_key::f12},
    {"\x1b[[A", pc_key::f1},          {"\x1b[[B", pc_key::f2},     {"\x1b[[C", pc_key::f3},
    {"\x1b[[D", pc_key::f4},          {"\x1b[[E", pc_key::f5},     {"\x1b[1;5A", pc_key::up},
    {"\x1b[1;2D", pc_key::left},      {"\x1b[1;3H", pc_key::home}, {"\x1b[5;5~", pc_key::page_up},
    {"\x1b[6;2~", pc_key::page_down}, {"\x1b[3;3~", pc_key::del},  {"\x1b[15;2~", pc_key::f5},
    {"\x1b[24;8~", pc_key::f12},
};
