#pragma once

#include "cloud/CHttpClient.h"

#include <gtest/gtest.h>

#include <string>

// The body of a request that must complete (any HTTP status).
inline std::string Body(const HttpResult& r)
{
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.error.empty()) << r.error;
    return r.body;
}

// The error text of a request that must fail after it was set up (a text is always given then).
inline std::string Error(const HttpResult& r)
{
    EXPECT_FALSE(r.ok) << r.body;
    EXPECT_FALSE(r.error.empty());
    EXPECT_TRUE(r.body.empty()) << r.body;
    return r.error;
}
