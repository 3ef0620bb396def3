// One typed configuration key: its name, its value, and how the value reads from and
// writes to configuration text.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

class Property {
public:
	explicit Property(std::string name) : name(std::move(name)) {}
	virtual ~Property() = default;
	Property(const Property&) = delete;
	Property& operator=(const Property&) = delete;

	const std::string& GetName() const { return name; }

	// Sets the value from configuration text (trimmed first).
	virtual void Parse(const std::string& text) = 0;
	// The value as the configuration file writes it.
	virtual std::string Format() const = 0;

private:
	std::string name;
};

// Decimal, saturated to the 32-bit range; empty text keeps the value, other text without
// digits gives 0.
class Prop_int : public Property {
public:
	Prop_int(std::string name, int32_t value) : Property(std::move(name)), value(value) {}
	void Parse(const std::string& text) override;
	std::string Format() const override;
	int32_t value;
};

class Prop_float : public Property {
public:
	Prop_float(std::string name, float value) : Property(std::move(name)), value(value) {}
	void Parse(const std::string& text) override;
	std::string Format() const override;
	float value;
};

// False for words starting with 0, d, f, n or "of"; true otherwise. Empty text keeps the
// value; a word outside the usual pairs is logged with how it was read.
class Prop_bool : public Property {
public:
	Prop_bool(std::string name, bool value) : Property(std::move(name)), value(value) {}
	void Parse(const std::string& text) override;
	std::string Format() const override;
	bool value;
};

// Empty text keeps the value of a key whose default is not empty (such a key has no empty
// setting: "cycles=" leaves the cycles as they were); keys that default to empty take it.
class Prop_string : public Property {
public:
	Prop_string(std::string name, std::string value)
		: Property(std::move(name)), value(std::move(value)), may_be_empty(this->value.empty()) {}
	void Parse(const std::string& text) override;
	std::string Format() const override;
	std::string value;

private:
	bool may_be_empty;
};

// Hexadecimal with an optional 0x prefix, saturated to 32 bits; written "%X". Empty text
// keeps the value; text without digits gives 0.
class Prop_hex : public Property {
public:
	Prop_hex(std::string name, int32_t value) : Property(std::move(name)), value(value) {}
	void Parse(const std::string& text) override;
	std::string Format() const override;
	int32_t value;
};

// The text without leading and trailing blanks, tabs, line feeds, vertical tabs, form feeds
// and carriage returns.
std::string CONFIG_Trim(const std::string& text);
// Compares two texts ignoring ASCII case.
bool CONFIG_SameText(const std::string& a, const std::string& b);
