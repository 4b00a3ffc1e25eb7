#pragma once
// Message digests (SHA-1, SHA-256) and the AES-128 block cipher in ECB mode without padding,
// over the two cryptography interfaces of Windows: CryptoAPI and CNG. The classes reach the
// system only through the process-wide function tables below; they pass no provider and no
// algorithm handle, which the bound table entries supply. Every failure is silent: hashes give
// their documented results, AES operations answer false. Nothing here throws.

#include <windows.h>

#include <bcrypt.h>
#include <wincrypt.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// CryptoAPI entry points, in the shapes of the system functions they are named after.
struct AdvapiCryptFunctionTable {
    decltype(&::CryptCreateHash) CreateHash = nullptr;
    decltype(&::CryptHashData) HashData = nullptr;
    decltype(&::CryptGetHashParam) GetHashParam = nullptr;
    decltype(&::CryptDestroyHash) DestroyHash = nullptr;
    decltype(&::CryptDestroyKey) DestroyKey = nullptr;
    decltype(&::CryptDecrypt) Decrypt = nullptr;
    decltype(&::CryptEncrypt) Encrypt = nullptr;
    decltype(&::CryptSetKeyParam) SetKeyParam = nullptr;
    decltype(&::CryptImportKey) ImportKey = nullptr;
};

// CNG entry points, in the shapes of the system functions they are named after.
struct BcryptFunctionTable {
    decltype(&::BCryptGetProperty) GetProperty = nullptr;
    decltype(&::BCryptCreateHash) CreateHash = nullptr;
    decltype(&::BCryptHashData) HashData = nullptr;
    decltype(&::BCryptFinishHash) FinishHash = nullptr;
    decltype(&::BCryptDestroyHash) DestroyHash = nullptr;
    decltype(&::BCryptImportKey) ImportKey = nullptr;
    decltype(&::BCryptSetProperty) SetProperty = nullptr;
    decltype(&::BCryptEncrypt) Encrypt = nullptr;
    decltype(&::BCryptDecrypt) Decrypt = nullptr;
    decltype(&::BCryptDestroyKey) DestroyKey = nullptr;
};

// The CNG classes pass no algorithm handle, and both ask for "ObjectLength": each class has its
// own table, whose entries supply that class's algorithm (SHA-256, AES).
struct BcryptFunctionTables {
    BcryptFunctionTable sha256;  // Sha2Bcrypt
    BcryptFunctionTable aes;     // AesBcrypt
};

// Written once by BindCryptFunctions, read afterwards. Entries start null.
extern AdvapiCryptFunctionTable AdvapiCryptFunctions;
extern BcryptFunctionTables BcryptFunctions;

// Fills both tables, once per process and safely from any thread: CryptoAPI calls go to a
// provider that does SHA-1, SHA-256 and AES-128, CNG calls to the SHA-256 and AES algorithms.
// Every class calls it before its first table call.
void BindCryptFunctions();

// A block of the process heap.
struct ProcessHeapDeleter {
    void operator()(void* block) const { HeapFree(GetProcessHeap(), 0, block); }
};
using ProcessHeapBlock = std::unique_ptr<uint8_t, ProcessHeapDeleter>;

class BaseHash {
public:
    virtual ~BaseHash() = default;
    BaseHash(const BaseHash&) = delete;
    BaseHash& operator=(const BaseHash&) = delete;

    virtual BaseHash& Update(const std::vector<uint8_t>& data) = 0;
    virtual BaseHash& Update(const void* data, size_t length) = 0;
    virtual std::vector<uint8_t> Finish() = 0;
    virtual int32_t DigestSize() const = 0;
    virtual bool IsSupported() const;

protected:
    BaseHash() = default;
};

// SHA-1 through CryptoAPI. A finished hash starts a new hash object at the next non-empty
// Update; Finish without one answers the previous digest again.
class Sha1 : public BaseHash {
public:
    Sha1();
    ~Sha1() override;

    Sha1& Update(const std::vector<uint8_t>& data) override;
    Sha1& Update(const void* data, size_t length) override;
    std::vector<uint8_t> Finish() override;
    int32_t DigestSize() const override { return 20; }

private:
    void CreateHashObject();

    HCRYPTHASH hash_ = 0;
    uint8_t digest_[20] = {};
};

// SHA-256 through CryptoAPI. One message per object: after Finish, Update does nothing and
// Finish answers an empty vector.
class Sha2Advapi : public BaseHash {
public:
    Sha2Advapi();
    ~Sha2Advapi() override;

    Sha2Advapi& Update(const std::vector<uint8_t>& data) override;
    Sha2Advapi& Update(const void* data, size_t length) override;
    std::vector<uint8_t> Finish() override;
    int32_t DigestSize() const override { return 32; }
    bool IsSupported() const override;
    bool HasHash() const { return hash_ != 0; }

private:
    uint8_t digest_[32] = {};
    HCRYPTHASH hash_ = 0;
};

// SHA-256 through CNG. The hash object is kept after Finish; the system refuses to use it again,
// so later data is lost and a second Finish answers an empty vector.
class Sha2Bcrypt : public BaseHash {
public:
    Sha2Bcrypt();
    ~Sha2Bcrypt() override;

    Sha2Bcrypt& Update(const std::vector<uint8_t>& data) override;
    Sha2Bcrypt& Update(const void* data, size_t length) override;
    std::vector<uint8_t> Finish() override;
    int32_t DigestSize() const override { return 32; }
    bool IsSupported() const override;
    bool HasHash() const { return hash_ != nullptr; }

private:
    BCRYPT_HASH_HANDLE hash_ = nullptr;
    ULONG resultCount_ = 0;
    ULONG digestLength_ = 0;
    ULONG hashObjectLength_ = 0;
    ProcessHeapBlock hashObject_;
    ProcessHeapBlock digest_;
};

// A new Sha1 that has already asked for its hash object; null only when memory runs out.
std::unique_ptr<BaseHash> CreateSha1();

// AES-128 in ECB mode without padding: lengths are whole multiples of 16 bytes and the output
// is as long as the input. Encrypt and Decrypt copy the source into the destination and work
// there; *capacity is the destination's size (a length beyond it is refused), and Encrypt
// stores the produced length into it.
class BaseAes {
public:
    virtual ~BaseAes() = default;
    BaseAes(const BaseAes&) = delete;
    BaseAes& operator=(const BaseAes&) = delete;

    // Replaces the key with the 16 bytes given; on failure no key is left.
    virtual bool SetKey(const uint8_t* key) = 0;
    virtual bool Encrypt(const void* source, size_t length, void* destination, size_t* capacity) = 0;
    virtual bool Decrypt(const void* source, size_t length, void* destination, size_t* capacity) = 0;

protected:
    BaseAes() = default;
};

class AesAdvapi : public BaseAes {
public:
    AesAdvapi();
    ~AesAdvapi() override;

    bool SetKey(const uint8_t* key) override;
    bool Encrypt(const void* source, size_t length, void* destination, size_t* capacity) override;
    bool Decrypt(const void* source, size_t length, void* destination, size_t* capacity) override;
    // Encrypts dataLength bytes at data within a buffer of bufferSize bytes; *produced receives
    // the length produced.
    bool EncryptInPlace(void* data, uint32_t bufferSize, uint32_t dataLength, size_t* produced);
    // Decrypts dataLength bytes at data. The second argument is not read (decryption never
    // grows the data).
    bool DecryptInPlace(void* data, uint32_t unusedSize, uint32_t dataLength);

private:
    void DestroyKey();

    HCRYPTKEY key_ = 0;
};

class AesBcrypt : public BaseAes {
public:
    AesBcrypt();
    ~AesBcrypt() override;

    bool SetKey(const uint8_t* key) override;
    bool Encrypt(const void* source, size_t length, void* destination, size_t* capacity) override;
    bool Decrypt(const void* source, size_t length, void* destination, size_t* capacity) override;
    // As AesAdvapi::EncryptInPlace.
    bool EncryptInPlace(void* data, uint32_t bufferSize, uint32_t dataLength, size_t* produced);
    // Decrypts length bytes at data. The third argument is not read, and nothing is written
    // through the fourth: the produced length equals the length.
    bool DecryptInPlace(void* data, uint32_t length, uint32_t unusedValue, size_t* unusedProduced);

private:
    void DestroyKey();

    BCRYPT_KEY_HANDLE key_ = nullptr;
    ProcessHeapBlock keyObject_;
};
