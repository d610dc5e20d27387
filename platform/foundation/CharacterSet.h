// Sets of Unicode characters (the platform's NSCharacterSet): the standard sets, the URL
// component sets used for percent-encoding, and sets made from given characters.
#pragma once

#include <memory>
#include <string_view>

class CharacterSet {
 public:
  // Unicode general categories, as the platform defines the standard sets.
  static CharacterSet letterCharacterSet();                // L*, M*
  static CharacterSet decimalDigitCharacterSet();          // Nd
  static CharacterSet alphanumericCharacterSet();          // L*, M*, N*
  static CharacterSet whitespaceCharacterSet();            // Zs and tab
  static CharacterSet whitespaceAndNewlineCharacterSet();  // Z*, tab, LF..CR, NEL
  static CharacterSet newlineCharacterSet();               // LF..CR, NEL, U+2028, U+2029
  static CharacterSet uppercaseLetterCharacterSet();
  static CharacterSet lowercaseLetterCharacterSet();
  static CharacterSet punctuationCharacterSet();
  // Characters that may stand unencoded in a URL component: ASCII letters, digits and
  // the component's own punctuation; everything else is percent-encoded.
  static CharacterSet URLQueryAllowedCharacterSet();     // plus - . _ ~ ! $ & ' ( ) * + , ; = : @ / ?
  static CharacterSet URLFragmentAllowedCharacterSet();  // same as the query set
  static CharacterSet URLPathAllowedCharacterSet();      // plus - . _ ~ ! $ & ' ( ) * + , = : @ /
  static CharacterSet URLHostAllowedCharacterSet();      // plus - . _ ~ ! $ & ' ( ) * + , ; = : [ ]
  static CharacterSet URLUserAllowedCharacterSet();      // plus - . _ ~ ! $ & ' ( ) * + , ; =
  static CharacterSet URLPasswordAllowedCharacterSet();  // same as the user set
  // The unreserved characters of a URL (RFC 3986): what stays unencoded in any component.
  static CharacterSet URLUnreservedCharacterSet();  // plus - . _ ~
  // Exactly the characters of a UTF-8 text.
  static CharacterSet characterSetWithCharactersInString(std::string_view characters);
  static CharacterSet characterSetWithRange(char32_t first, char32_t count);

  bool characterIsMember(char32_t c) const;
  CharacterSet invertedSet() const;
  CharacterSet formUnionWithCharacterSet(const CharacterSet& other) const;
  CharacterSet removingCharactersInString(std::string_view characters) const;

 private:
  struct Node;
  explicit CharacterSet(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};
