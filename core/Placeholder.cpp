// placeholder until the first core unit lands
