#pragma once

// --boxes: the names the tool gives the reader's walk of the box tree
// (MP4Reader::walkBoxes), which it renders as text and JSON.

#include "Quilm/SDK/GenericContainer/MPEG/MP4/MP4Reader.h"

namespace quilm {
namespace tool {

using BoxLine = Quilm::SDK::GenericContainer::MPEG::MP4::MP4Reader::BoxLine;
using BoxSink = Quilm::SDK::GenericContainer::MPEG::MP4::MP4Reader::BoxSink;
using Quilm::SDK::GenericContainer::MPEG::MP4::BOX_NOTE_NAMES;
using Quilm::SDK::GenericContainer::MPEG::MP4::BOX_TREE_MOST_LEVELS;

}  // namespace tool
}  // namespace quilm
