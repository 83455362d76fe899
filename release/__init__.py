"""The tools that make, sign and check a release of the launcher."""
