"""The viewer behind `quelto view`: frames turned into binary messages, a recording player, a live client
source, and the server that hands both the page and the frames to a browser."""
