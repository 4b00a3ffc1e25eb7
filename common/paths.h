#pragma once
// Paths split into their components.
//
// TokenVector is a text split at a separator into its non-empty pieces. PathVector knows the
// Windows path prefixes: the long-path prefixes "\\?\C:" and "\\?\UNC" and the leading "\\" of a
// network path are each held as one first component, so that joining the components with '\'
// gives the path back (less doubled, leading and trailing separators). CanonicalPathVector makes
// its text a full, canonical path first.
//
// Texts are read up to their first NUL; a null text counts as empty. The classes are values that
// own their strings; like the standard containers they throw std::bad_alloc when storage runs out.

#include <string>
#include <vector>

class TokenVector : public std::vector<std::wstring> {
public:
    TokenVector();
    explicit TokenVector(const wchar_t* text);
    // Not virtual: a TokenVector is never deleted through a pointer to it.
    ~TokenVector();

    TokenVector(const TokenVector&) = default;
    TokenVector(TokenVector&&) = default;
    TokenVector& operator=(const TokenVector&) = default;
    TokenVector& operator=(TokenVector&&) = default;

    // Appends the non-empty pieces between separators; does not clear first.
    void Split(const wchar_t* text);
    // Clears the tokens, then splits the text.
    virtual void Assign(const wchar_t* text);

    wchar_t separator = L'\\';
};

class PathVector : public TokenVector {
public:
    PathVector();
    explicit PathVector(const wchar_t* path);

    PathVector(const PathVector&) = default;
    PathVector(PathVector&&) = default;
    PathVector& operator=(const PathVector&) = default;
    PathVector& operator=(PathVector&&) = default;

    // Replaces the components by those of the path. An empty text, and a long path of a form
    // other than "\\?\C:..." and "\\?\UNC\...", leave the object unchanged.
    void Assign(const wchar_t* path) override;
    virtual ~PathVector();
    virtual bool IsCanonical() const;
    // Same separator, same number of components and every component equal code unit by code
    // unit; the classes of the two objects play no part.
    virtual bool Equals(const PathVector& other) const;

    // The components joined by the given character, nothing before the first or after the last.
    std::wstring Join(wchar_t joiner) const;
    std::wstring ToString() const;
};

class CanonicalPathVector : public PathVector {
public:
    // The canonical form of the other's components joined by the other's separator.
    explicit CanonicalPathVector(const PathVector& other);

    // An empty text changes nothing; otherwise the components of MakeFullPath of the text.
    void Assign(const wchar_t* path) override;
    bool IsCanonical() const override;
    // A non-canonical other is made canonical before the comparison.
    bool Equals(const PathVector& other) const override;
};
