#include "tests/support/benctext.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <memory>
#include <type_traits>

namespace {

void AppendEscaped(std::string& out, const char* bytes, uint64_t length)
{
    out += '"';
    for (uint64_t i = 0; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte < 0x20 || byte >= 0x7F || byte == '"' || byte == '\\') {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            out += hex;
        } else {
            out += static_cast<char>(byte);
        }
    }
    out += '"';
}

void Describe(std::string& out, const BencEntity& value)
{
    switch (value.type) {
    case BencEntity::None:
        out += "none";
        break;
    case BencEntity::Int32:
        out += "i32:" + std::to_string(value.GetInt64());
        break;
    case BencEntity::Int64:
        out += std::to_string(value.GetInt64());
        break;
    case BencEntity::Boolean:
        out += value.payload ? "true" : "false";
        break;
    case BencEntity::String: {
        const ByteBuffer* bytes = value.AsString();
        if (!bytes || !bytes->data)
            out += "<nodata>";
        else
            AppendEscaped(out, bytes->Bytes(), bytes->length);
        break;
    }
    case BencEntity::NumberText: {
        const auto* text = reinterpret_cast<const ByteBuffer*>(static_cast<uintptr_t>(value.payload));
        out += '#';
        out.append(text->Bytes(), static_cast<size_t>(text->length));
        break;
    }
    case BencEntity::List:
    case BencEntity::GeneratedList:
        out += value.type == BencEntity::List ? "[" : "gen[";
        for (uint64_t i = 0; i < value.ListCount(); ++i) {
            if (i)
                out += ',';
            Describe(out, *value.ListItem(i));
        }
        out += ']';
        break;
    case BencEntity::Dict: {
        out += '{';
        bool first = true;
        for (const BencDictEntry& entry : *value.AsDict()) {
            if (!first)
                out += ',';
            first = false;
            AppendEscaped(out, entry.key->Bytes(), entry.key->length);
            out += ':';
            Describe(out, entry.value);
        }
        out += '}';
        break;
    }
    default:
        out += "type" + std::to_string(value.type);
        break;
    }
}

struct ThreadBody {
    const std::function<void()>* body;
};

DWORD WINAPI RunBody(void* parameter)
{
    try {
        (*static_cast<ThreadBody*>(parameter)->body)();
    } catch (...) {
        ADD_FAILURE() << "the thread's body threw";
    }
    return 0;
}

}  // namespace

std::string DescribeBenc(const BencEntity& value)
{
    std::string out;
    Describe(out, value);
    return out;
}

bool RunOnThreadWithStack(size_t stackBytes, const std::function<void()>& body)
{
    ThreadBody parameter{&body};
    std::unique_ptr<std::remove_pointer_t<HANDLE>, decltype(&CloseHandle)> thread(
        CreateThread(nullptr, stackBytes, RunBody, &parameter, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr),
        &CloseHandle);
    if (!thread)
        return false;
    WaitForSingleObject(thread.get(), INFINITE);
    return true;
}
