#pragma once

#include <string>
#include <string_view>
#include <vector>

class TSiteList;

// The page code made from a site list: a script for the page's head, and the
// markup of a button and a link that call it. Lines carry no line ends.
struct TGeneratedCode {
    std::vector<std::string> ScriptLines;
    std::vector<std::string> LinkLines;
};

// Makes the code for every entry of list, in list order.
TGeneratedCode GenerateCode(const TSiteList &list);

// Joins lines into one text, each line followed by eol.
std::string JoinLines(const std::vector<std::string> &lines, std::string_view eol);
