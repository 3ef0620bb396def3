# Shared set-up, sourced by run.sh and test.sh: makes sure the Debian packages that the
# build and the tests need are installed. Installs only what is missing.

TARVIK_PACKAGES=(
	build-essential cmake ninja-build pkg-config nasm python3 libgtest-dev
	libsdl1.2-dev libsdl-net1.2-dev zlib1g-dev libpng-dev libgl-dev libasound2-dev
	dos2unix g++-multilib mtools dosfstools xxd console-data
	xvfb xauth x11-utils xdotool imagemagick python3-xlib mesa-utils libgl1-mesa-dri
	sox xorriso libcdio-utils bchunk python3-mido midicsv alsa-utils pngcheck ffmpeg python3-png
	binutils
)

tarvik_missing_packages() {
	local pkg
	for pkg in "${TARVIK_PACKAGES[@]}"; do
		if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
			printf '%s\n' "$pkg"
		fi
	done
}

tarvik_setup() {
	local missing
	mapfile -t missing < <(tarvik_missing_packages)
	[ "${#missing[@]}" -eq 0 ] && return 0

	local sudo=()
	if [ "$(id -u)" != 0 ]; then
		if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
			sudo=(sudo -n)
		else
			echo "Missing packages: ${missing[*]}" >&2
			echo "Install them with:" >&2
			echo "  sudo apt-get update && sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
			return 1
		fi
	fi
	echo "Installing: ${missing[*]}"
	export DEBIAN_FRONTEND=noninteractive
	"${sudo[@]}" apt-get update -qq &&
		"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
