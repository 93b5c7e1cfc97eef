/*
 * Supplies one shared table that pairs icon enumerators with printable names. A test can walk it,
 * draw each icon and put the name in its failure message, and an icon added to the set reaches
 * those tests only once it is listed here.
 */
#pragma once

// Every figure of the kit's icon set with a name, for the tests that draw
// them all.
#include <utility>
#include <vector>

#include "app/widgets/kit.hpp"

namespace app_testing {

inline const std::vector<std::pair<widgets::Icon, const char*>>& kitIcons() {
  using widgets::Icon;
  // Built on the first call and kept until the program ends, so callers may hold the returned
  // reference. Each figure belongs here once: the test that compares the drawings in pairs would
  // find a repeated entry identical to its twin and fail.
  static const std::vector<std::pair<Icon, const char*>> icons = {
      {Icon::Plus, "Plus"},           {Icon::Minus, "Minus"},
      {Icon::Check, "Check"},         {Icon::Close, "Close"},
      {Icon::Play, "Play"},           {Icon::Pause, "Pause"},
      {Icon::Stop, "Stop"},           {Icon::Home, "Home"},
      {Icon::ArrowUp, "ArrowUp"},     {Icon::ArrowDown, "ArrowDown"},
      {Icon::ArrowLeft, "ArrowLeft"}, {Icon::ArrowRight, "ArrowRight"},
      {Icon::Warning, "Warning"},     {Icon::Info, "Info"},
      {Icon::Trash, "Trash"},         {Icon::Gear, "Gear"},
      {Icon::Link, "Link"},           {Icon::Frame, "Frame"},
      {Icon::Laser, "Laser"},         {Icon::Folder, "Folder"},
      {Icon::Camera, "Camera"},       {Icon::Refresh, "Refresh"},
      {Icon::Bolt, "Bolt"},           {Icon::Flame, "Flame"},
      {Icon::Document, "Document"},   {Icon::Unlock, "Unlock"},
      {Icon::WifiWarning, "WifiWarning"}, {Icon::StopSign, "StopSign"},
      {Icon::People, "People"},       {Icon::Compass, "Compass"},
      {Icon::Question, "Question"},   {Icon::Download, "Download"},
      {Icon::Code, "Code"},           {Icon::Antenna, "Antenna"},
      {Icon::Desktop, "Desktop"},     {Icon::BoltCircle, "BoltCircle"},
      {Icon::Shield, "Shield"},       {Icon::CameraOff, "CameraOff"},
      {Icon::Crosshair, "Crosshair"}, {Icon::WarningFilled, "WarningFilled"},
      {Icon::Grid, "Grid"},           {Icon::Offset, "Offset"},
      {Icon::MagicWand, "MagicWand"}, {Icon::Scribble, "Scribble"},
      {Icon::Book, "Book"},
  };
  return icons;
}

}  // namespace app_testing
