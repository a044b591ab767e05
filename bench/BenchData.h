#pragma once

// Site lists of realistic shape for the benchmarks: addresses of 30 to 50
// bytes with paths and query strings, the same for every run.

#include "core/SiteList.h"

#include <cstdint>
#include <string>

namespace benchdata {

inline std::string Site(std::uint32_t i)
{
    static const char *const kHosts[] = {"https://www.example.com/", "http://shop.example.org/",
                                         "https://news.example.net/", "https://blog.example.co.uk/"};
    static const char *const kPaths[] = {"articles/", "products/item-", "2026/12/post-", "category/page/"};
    std::uint32_t h = i * 2654435761u;
    std::string site = kHosts[h % 4];
    site += kPaths[(h >> 8) % 4];
    site += std::to_string(i);
    if ((h >> 16) % 3 == 0)
        site += "?ref=list";
    return site;
}

inline TSiteList MakeList(int count)
{
    TSiteList list;
    for (int i = 0; i < count; ++i)
        list.Add(Site(static_cast<std::uint32_t>(i)));
    return list;
}

}  // namespace benchdata
