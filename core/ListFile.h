#pragma once

// The list file: TSiteList::SaveToFile and TSiteList::LoadFromFile (declared
// in SiteList.h) are defined in ListFile.cpp, beside what this header adds:
// a save that also tells how it reached the file.

#include "core/FileSystem.h"

#include <string>

class TSiteList;

// How a save reached the file: a new file put in its place, or the file
// itself written, and why.
struct TSaveOutcome {
    bool InPlace = false;
    filesys::TInPlaceReason Reason = filesys::TInPlaceReason::None;
};

// Saves the list as TSiteList::SaveToFile does (the same errors) and tells
// how the file was reached.
TSaveOutcome SaveListFile(const TSiteList &list, const std::string &fileName);
