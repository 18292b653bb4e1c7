#pragma once

#include "cloud/CHttpClient.h"

#include <gtest/gtest.h>

#include <string>

// The body of a request that must complete (any HTTP status).
inline std::string Body(const HttpResult& r)
{
    EXPECT_TRUE(r.ok()) << r.reason();
    EXPECT_TRUE(r.reason().empty()) << r.reason();
    return r ? r->body : std::string();
}

// The error text of a request that must fail after it was set up (a text is always given then).
inline std::string Error(const HttpResult& r)
{
    EXPECT_FALSE(r.ok()) << (r ? r->body : std::string());
    EXPECT_FALSE(r.reason().empty());
    return r.reason();
}
