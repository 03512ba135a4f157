#pragma once

// Include this before any header of RapidJSON: everywhere in the system its failed checks throw.

#include "core/json_utils.h"

#ifdef RAPIDJSON_RAPIDJSON_H_
#error "RapidJSON was included before core/rapidjson.h"
#endif

#define RAPIDJSON_HAS_STDSTRING 1
#define RAPIDJSON_ASSERT(check) ((check) ? void() : throw ::rapidjson_runtime_error(#check))

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
