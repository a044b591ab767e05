/*
 * Tests TSiteList on its own, with no files: the order of entries, duplicates, selection,
 * deletion, clearing, range and content checks, and copying. Entries reads a list back through
 * Count and Get, and ListOf builds one through Add, so every check sees the list only through its
 * public calls. A selection of -1 means nothing is selected, and the tests check which calls keep
 * it and which reset it.
 */
#include "core/SiteList.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Reads entries 0 to Count()-1 through Get, so an empty list gives an empty vector.
std::vector<std::string> Entries(const TSiteList &list)
{
    std::vector<std::string> entries;
    for (int i = 0; i < list.Count(); ++i)
        entries.emplace_back(list.Get(i));
    return entries;
}

// Adds in the given order, so the list's order is the vector's order.
TSiteList ListOf(const std::vector<std::string> &entries)
{
    TSiteList list;
    for (const std::string &entry : entries)
        list.Add(entry);
    return list;
}

using Strings = std::vector<std::string>;

TEST(SiteList, KeepsEntriesInOrderByteForByteWithDuplicatesAndBlanks)
{
    // Holds a duplicate, a blank, an empty entry, quotes, a byte outside ASCII and a multibyte
    // sequence, and Add must keep all of them unchanged.
    const Strings entries = {"http://a.example",        "http://a.example", " ", "", "not a url \"quoted\"",
                             std::string("caf\xe9", 4), "\xc3\xa9t\xc3\xa9"};
    TSiteList list = ListOf(entries);
    EXPECT_EQ(Entries(list), entries);
    EXPECT_EQ(list.SelectedIndex(), -1);
}

TEST(SiteList, AddKeepsTheSelection)
{
    TSiteList list = ListOf({"a", "b"});
    list.SetSelectedIndex(1);
    list.Add("c");
    EXPECT_EQ(list.SelectedIndex(), 1);
}

TEST(SiteList, DeleteSelectedRemovesOnlyThatEntryAndSelectsNothing)
{
    TSiteList list = ListOf({"e0", "e1", "e2", "e3", "e4"});
    list.SetSelectedIndex(2);
    list.DeleteSelected();
    EXPECT_EQ(Entries(list), (Strings{"e0", "e1", "e3", "e4"}));
    EXPECT_EQ(list.SelectedIndex(), -1);
    list.DeleteSelected();  // nothing selected: nothing happens
    EXPECT_EQ(Entries(list), (Strings{"e0", "e1", "e3", "e4"}));

    // Entries after a deletion are still whole, and the list still grows.
    list.SetSelectedIndex(0);
    list.DeleteSelected();
    // After e0 goes the list is e1 e3 e4, so index 2 is e4; adding e5 then gives e1 e3 e5.
    list.SetSelectedIndex(2);
    list.DeleteSelected();
    list.Add("e5");
    EXPECT_EQ(Entries(list), (Strings{"e1", "e3", "e5"}));
}

TEST(SiteList, DeleteSelectedHandlesFirstLastAndEmptyEntries)
{
    // The two empty entries have the same value, so the expected results show that deletion goes
    // by position.
    TSiteList list = ListOf({"", "x", ""});
    list.SetSelectedIndex(2);
    list.DeleteSelected();
    EXPECT_EQ(Entries(list), (Strings{"", "x"}));
    list.SetSelectedIndex(0);
    list.DeleteSelected();
    EXPECT_EQ(Entries(list), (Strings{"x"}));
    list.SetSelectedIndex(0);
    list.DeleteSelected();
    EXPECT_EQ(list.Count(), 0);
}

TEST(SiteList, ClearEmptiesTheListAndTheSelection)
{
    TSiteList list = ListOf({"a", "b"});
    list.SetSelectedIndex(0);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.SelectedIndex(), -1);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    list.Add("c");
    EXPECT_EQ(Entries(list), (Strings{"c"}));
}

TEST(SiteList, RejectsIndicesOutOfRange)
{
    TSiteList list = ListOf({"a", "b"});
    EXPECT_THROW(list.Get(-1), std::out_of_range);
    EXPECT_THROW(list.Get(2), std::out_of_range);
    // -1 is taken as "no selection", but -2 and Count() are refused.
    EXPECT_THROW(list.SetSelectedIndex(-2), std::out_of_range);
    EXPECT_THROW(list.SetSelectedIndex(2), std::out_of_range);
    EXPECT_NO_THROW(list.SetSelectedIndex(-1));
    EXPECT_NO_THROW(list.SetSelectedIndex(1));
}

TEST(SiteList, RejectsLineBreaksAndNulAndStaysUnchanged)
{
    TSiteList list = ListOf({"a"});
    // The third string is built with a length of 3 so that its NUL is kept.
    for (const std::string &bad : {std::string("x\ry"), std::string("x\ny"), std::string("x\0y", 3)})
        EXPECT_THROW(list.Add(bad), std::invalid_argument);
    EXPECT_EQ(Entries(list), (Strings{"a"}));
}

TEST(SiteList, CopiesAreIndependent)
{
    TSiteList list = ListOf({"a", "b"});
    // Both the copy and the original change afterwards, and each change shows only in the one it
    // was made on.
    TSiteList copy = list;
    copy.Add("c");
    list.SetSelectedIndex(0);
    list.DeleteSelected();
    EXPECT_EQ(Entries(list), (Strings{"b"}));
    EXPECT_EQ(Entries(copy), (Strings{"a", "b", "c"}));
    TSiteList moved = std::move(copy);
    EXPECT_EQ(Entries(moved), (Strings{"a", "b", "c"}));
}

}  // namespace
