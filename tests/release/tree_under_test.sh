# Sourced by the release tests.
#
# checkout_tree_under_test SOURCE_DIR DEST: a checkout of SOURCE_DIR's HEAD
# at DEST, sharing its objects, with SOURCE_DIR's uncommitted changes and
# new files committed there, so that the commit under test is the tree under
# test. Its status is git's when the checkout cannot be made.
checkout_tree_under_test() {
    git clone -q --no-checkout --shared "$1" "$2" &&
        git -C "$2" checkout -q --detach "$(git -C "$1" rev-parse HEAD)" || return
    (cd "$1" && git ls-files -z --cached --others --exclude-standard |
        while IFS= read -r -d '' file; do [ ! -e "$file" ] || printf '%s\0' "$file"; done |
        tar --null -T - -cf -) | tar -C "$2" -xf -
    (cd "$1" && git ls-files -z --deleted) | (cd "$2" && xargs -0r rm -f --)
    if [ -n "$(git -C "$2" status --porcelain)" ]; then
        git -C "$2" add -A && git -C "$2" -c user.name="Release test" \
            -c user.email=release-test@localhost.invalid commit -q -m "The tree under test"
    fi
}
