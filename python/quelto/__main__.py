"""python3 -m quelto: the same as the quelto launcher."""

from quelto.cli import main

main()
